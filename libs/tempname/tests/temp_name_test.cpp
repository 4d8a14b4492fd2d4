// The rule that names the temporary files of the launcher's copies and patch tool: every name that fits has
// a temporary that fits and is known as its own, and a predicate takes its target's one stem and no other.

#include "tempname/temp_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/temp_dir.h"

namespace {

std::string Repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

bool ContinuesACharacter(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Names from one byte to the longest a file system takes, of one-byte characters and of characters two,
// three and four bytes long, cut or not.
TEST(TempNameTest, EveryNameThatFitsHasATemporaryThatFitsAndIsItsOwn) {
    const testkit::TempDir dir;
    const std::vector<std::string> names = {
        "a",
        std::string(234, 'x'),
        std::string(235, 'x'),
        std::string(236, 'x'),
        "level-" + std::string(232, 'x') + ".pak",  // 242 bytes
        "level-" + std::string(234, 'x') + ".pak",  // 244 bytes
        std::string(255, 'x'),
        Repeat("\xC3\xA9", 127) + "x",          // é, 255 bytes
        "a" + Repeat("\xE6\x97\xA5", 80),       // 日, 241 bytes
        "ab" + Repeat("\xF0\x9F\x98\x80", 60),  // 😀, 242 bytes
    };
    for (const tempname::Form* form : {&tempname::kCopy, &tempname::kPatchTool}) {
        for (const std::string& name : names) {
            SCOPED_TRACE(std::string(form->mark) + " " + std::to_string(name.size()) + " bytes " +
                         name.substr(0, 4));
            const std::string path =
                tempname::PathBeforeRandom(dir.Sub(name), *form) + std::string(form->random_length, 'a');
            const std::string leaf = path.substr(path.rfind('/') + 1);
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            EXPECT_GE(fd, 0) << "the temporary does not fit: " << leaf.size() << " bytes";
            if (fd >= 0) {
                close(fd);
                unlink(path.c_str());
            }
            EXPECT_TRUE(tempname::IsTempName(leaf, name, *form)) << leaf;
            const bool whole = name.size() + form->mark.size() + form->random_length <= tempname::kNameMax;
            EXPECT_EQ(leaf.rfind(name, 0) == 0, whole) << leaf;
            if (!whole) {
                // The name's first whole characters, as many as fit, then "~" and the hash.
                const std::size_t cut = leaf.size() - form->mark.size() - form->random_length - 9;
                EXPECT_EQ(leaf.substr(0, cut), name.substr(0, cut));
                EXPECT_FALSE(ContinuesACharacter(name[cut])) << "cut inside a character at " << cut;
                EXPECT_GT(leaf.size(), tempname::kNameMax - 4);
                EXPECT_EQ(leaf[cut], '~');
            }
        }
    }
}

TEST(TempNameTest, APredicateTakesItsTargetsOneStemAndNoOther) {
    const std::string one = std::string(230, 'l') + "-part1.pak";  // 240 bytes, cut in either form
    const std::string two = std::string(230, 'l') + "-part2.pak";  // the same first 230 bytes
    const std::string one_copy = tempname::Stem(one, tempname::kCopy) + ".vantor-copy-0a1b2c3d";
    const std::string one_tool = tempname::Stem(one + ".tmp", tempname::kPatchTool) + ".vantor-patch-Ab12Zz";
    const struct {
        std::string name;
        std::string target;
        const tempname::Form& form;
        bool own;
    } cases[] = {
        {"m3.dat.vantor-copy-0a1b2c3d", "m3.dat", tempname::kCopy, true},
        {"m3.dat.vantor-copy-0a1b2c3d", "m3.da", tempname::kCopy, false},
        {"m3.dat.vantor-copy-0a1b2c3d", "m3.dat", tempname::kPatchTool, false},  // another form's mark
        {"m3.dat.tmp.vantor-patch-Ab12Zz", "m3.dat.tmp", tempname::kPatchTool, true},
        {"m3.dat.tmp.vantor-patch-Ab12Z_", "m3.dat.tmp", tempname::kPatchTool, false},
        {"m3.dat.tmp.vantor-patch-Ab12Z", "m3.dat.tmp", tempname::kPatchTool, false},
        {".vantor-copy-0a1b2c3d", "", tempname::kCopy, false},
        {one_copy, one, tempname::kCopy, true},
        {one_copy, two, tempname::kCopy, false},  // two long names that begin alike
        {one_tool, one + ".tmp", tempname::kPatchTool, true},
        {one_tool, two + ".tmp", tempname::kPatchTool, false},
        {one + ".vantor-copy-0a1b2c3d", one, tempname::kCopy, false},  // the whole name: too long
        {one.substr(0, 225) + ".vantor-copy-0a1b2c3d", one, tempname::kCopy, false},  // cut, no hash
    };
    for (const auto& c : cases)
        EXPECT_EQ(tempname::IsTempName(c.name, c.target, c.form), c.own) << c.name << " of " << c.target;
}

// A later launcher removes what an earlier one left: the rule is fixed, the hash included.
TEST(TempNameTest, TheShortStemIsFixed) {
    EXPECT_EQ(tempname::Stem(std::string(240, 'x'), tempname::kCopy), std::string(225, 'x') + "~a5eb1185");
    EXPECT_EQ(tempname::Stem(std::string(240, 'x'), tempname::kPatchTool),
              std::string(226, 'x') + "~a5eb1185");
    EXPECT_EQ(tempname::Stem(std::string(234, 'x'), tempname::kCopy), std::string(234, 'x'));
    EXPECT_EQ(tempname::PathBeforeRandom("dir/game.tmp", tempname::kPatchTool), "dir/game.tmp.vantor-patch-");
}

}  // namespace
