/* A program that only exists to be read: the version tests build it with and without a version note. */
int main(void) {
    return 0;
}
