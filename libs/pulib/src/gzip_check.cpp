/*
 * Checks gzip volumes against their own headers and trailers by reading the files directly: the
 * flag byte from the first volume, and the CRC-32 and size from the last eight bytes of the last
 * volume. When that quick check does not settle the question, every volume is inflated again, in
 * order, through one zlib stream. The volumes are treated as one byte stream, so a member may run
 * on into the next file. Each open uses O_NONBLOCK, so a FIFO in a volume's place does not wait
 * for a writer, and each descriptor is closed before its function returns.
 */
#include "gzip_check.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>

#include "archive_format.h"

namespace PULIB::detail {
namespace {

// The CRC-32 and the size (modulo 4 GiB) that the last gzip member records in its trailer, the last eight
// bytes of the last volume. False when they cannot be read.
bool ReadGzipTrailer(const std::string& last_volume, std::uint32_t& crc, std::uint32_t& size) {
    const int fd = open(last_volume.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Zeroed so that after a failed read the out-parameters get 0, even though the result is
    // false.
    unsigned char tail[8] = {};
    const off_t end = lseek(fd, 0, SEEK_END);
    // A file shorter than eight bytes, or an lseek failure (end is -1), fails here before pread is
    // tried.
    const bool ok = end >= 8 && pread(fd, tail, 8, end - 8) == 8;
    close(fd);
    // gzip stores its trailer fields little-endian; for example, the bytes 78 56 34 12 give
    // 0x12345678.
    const auto le32 = [](const unsigned char* p) {
        return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
               std::uint32_t{p[3]} << 24;
    };
    crc = le32(tail);
    size = le32(tail + 4);
    return ok;
}

}  // namespace

std::uint64_t GzipTrailerSize(const std::string& last_volume) {
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
    // The trailer holds the size modulo 2^32, so a 5 GiB input reports 1 GiB here; a trailer that
    // cannot be read and a truly empty stream both give 0.
    return ReadGzipTrailer(last_volume, crc, size) ? size : 0;
}

bool GzipHasName(const std::string& first_volume) {
    const int fd = open(first_volume.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    unsigned char head[4] = {};
    const bool ok = pread(fd, head, 4, 0) == 4;
    close(fd);
    // Byte 3 is the header's flag byte; checking the two magic bytes first keeps a non-gzip file
    // that has bit 0x08 set from counting as named.
    return ok && head[0] == 0x1f && head[1] == 0x8b && (head[3] & 0x08) != 0;
}

bool GzipIntact(const std::vector<std::string>& volumes, std::uint32_t crc, std::uint64_t length) {
    std::uint32_t trailer_crc = 0;
    std::uint32_t trailer_size = 0;
    // Quick path: with a single member, the last trailer covers all the data, so a matching CRC
    // and length (truncated to 32 bits, as the trailer stores it) settle it. Otherwise, for
    // example with several members, control falls through to the full pass.
    if (ReadGzipTrailer(volumes.back(), trailer_crc, trailer_size) && trailer_crc == crc &&
        trailer_size == static_cast<std::uint32_t>(length)) {
        return true;
    }
    z_stream z{};
    // 16 + MAX_WBITS makes zlib expect a gzip wrapper and check each member's trailer CRC and
    // size, failing with Z_DATA_ERROR on a mismatch.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        return false;
    }
    std::vector<unsigned char> in(kReadBlockSize);
    std::vector<unsigned char> out(kReadBlockSize);
    // crc32 with a null buffer gives the CRC of empty data, the neutral start value for
    // crc32_combine.
    uLong combined = crc32(0, nullptr, 0);
    std::uint64_t total = 0;
    std::uint64_t member_length = 0;
    bool between = true;  // at the start of a member (or of what follows the last one)
    bool intact = false;  // the last member read so far ended with a matching trailer
    bool done = false;
    for (std::size_t v = 0; v < volumes.size() && !done; ++v) {
        const int fd = open(volumes[v].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            intact = false;
            break;
        }
        while (!done) {
            // Input is read one volume at a time but fed to a single z_stream, so a member split
            // across volumes carries on into the next file.
            const ssize_t got = read(fd, in.data(), in.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                intact = false;
                done = true;
            }
            // End of file moves on to the next volume; a read error has already ended the whole
            // check with intact false.
            if (got <= 0) {
                break;
            }
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(got);
            while (z.avail_in > 0 && !done) {
                // Between members only the gzip magic may follow; anything else, such as zero
                // padding, ends the stream. With one byte left, only that byte is checked here,
                // and inflate's header parsing checks the second byte.
                if (between && (z.next_in[0] != 0x1f || (z.avail_in >= 2 && z.next_in[1] != 0x8b))) {
                    done = true;  // no further member: the stream ended
                    break;
                }
                between = false;
                // Cleared as soon as a member starts, so a stream that stops partway through a
                // member reports not intact.
                intact = false;
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                const int status = inflate(&z, Z_NO_FLUSH);
                // The output is thrown away and only its length counted, because z.adler already
                // holds the member's CRC-32 once its trailer has been read.
                member_length += out.size() - z.avail_out;
                if (status == Z_STREAM_END) {
                    // Folds each member's CRC into the CRC of the whole output; for example,
                    // members of 3 and 5 bytes combine into the CRC of the 8 bytes joined
                    // together.
                    combined = crc32_combine(combined, z.adler, static_cast<z_off_t>(member_length));
                    total += member_length;
                    member_length = 0;
                    // The reset readies the stream for the next member header; any input left in
                    // z.next_in is handled by the inner loop.
                    intact = inflateReset(&z) == Z_OK;
                    between = true;
                    done = !intact;
                } else if (status != Z_OK) {
                    done = true;  // a damaged member or a trailer that does not match
                }
            }
        }
        close(fd);
    }
    inflateEnd(&z);
    // All three must hold: the last member ended cleanly, and the combined CRC and the full 64-bit
    // total length, unlike the trailer's 32 bits, equal the expected ones.
    return intact && combined == crc && total == length;
}

}  // namespace PULIB::detail
