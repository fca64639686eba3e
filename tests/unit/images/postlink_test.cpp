// The post-link step as the firmware build runs it, on copies of a built boot loader ELF: it
// writes the padded flat image with the vector checksum, and it fails the build (removing its
// outputs) when an image is too long, touches an area that must stay erased, or carries a word 7
// that must be zero.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "elf_reader.h"

namespace image_test {
namespace {

namespace fs = std::filesystem;

constexpr bool kFirmwareBuilt = QVT_TEST_FW_BUILT != 0;
const std::string kFwDir = QVT_TEST_FW_DIR;

// Same little-endian read as in the image checks: the caller guarantees four bytes from `ofs`, and
// the cast keeps the top byte out of the sign bit of int.
uint32_t word(const std::vector<uint8_t>& img, uint32_t ofs) {
    return img[ofs] | img[ofs + 1] << 8 | img[ofs + 2] << 16 |
           static_cast<uint32_t>(img[ofs + 3]) << 24;
}

// The step rewrites the ELF and deletes its outputs on failure, so each test works on its own copy
// and leaves the build directory untouched.
class PostLink : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!kFirmwareBuilt) {
            GTEST_SKIP() << "firmware images are not built (QVT_FIRMWARE is OFF)";
        }
        // The test name in the path keeps the tests apart when they run at the same time.
        // Leftovers of an earlier run under the same name are removed before the copy.
        dir_ =
            fs::temp_directory_path() /
            ("qvt_postlink_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        elf_ = (dir_ / "image.elf").string();
        bin_ = (dir_ / "image.bin").string();
        fs::copy_file(kFwDir + "/sbl.elf", elf_);
    }
    void TearDown() override {
        // TearDown also runs after a skip, when SetUp returned before choosing a directory; the
        // path is then empty and there is nothing to remove.
        if (!dir_.empty()) {
            fs::remove_all(dir_);
        }
    }

    // Returns the raw status of std::system, which is good only for comparing with 0. Output of
    // the step goes to log.txt in the test directory, which disappears at tear-down.
    int postLink(const std::string& options) {
        const std::string cmd = std::string(QVT_TEST_PYTHON3) + " " + QVT_TEST_POSTLINK +
                                " --elf " + elf_ + " --bin " + bin_ + " --objcopy " +
                                QVT_TEST_OBJCOPY + " " + options + " > " +
                                (dir_ / "log.txt").string() + " 2>&1";
        return std::system(cmd.c_str());
    }

    fs::path dir_;
    std::string elf_, bin_;
};

TEST_F(PostLink, WritesThePaddedImageWithTheChecksumIntoBinAndElf) {
    // The copied ELF has already been through this step in the build, so the run also shows that
    // stamping a second time changes nothing.
    ASSERT_EQ(postLink("--pad-to 8192 --vector-checksum ON --keep-erased 0x200:0x300"), 0);
    const std::vector<uint8_t> bin = readFile(bin_);
    ASSERT_EQ(bin.size(), 8192u);
    uint32_t sum = 0;
    for (uint32_t w = 0; w < 8; ++w) {
        sum += word(bin, 4 * w);
    }
    EXPECT_EQ(sum, 0u);
    EXPECT_EQ(bin, readFile(kFwDir + "/sbl.bin")) << "same result as the build's own step";

    std::string error;
    auto elf = readElf(elf_, error);
    ASSERT_TRUE(elf) << error;
    ASSERT_FALSE(elf->segments.empty());
    EXPECT_EQ(elf->segments.front().loadAddr, 0u);
    // Word 7 is at byte 28. It can be read straight from the first segment because that segment
    // was just found to load at address 0.
    EXPECT_EQ(word(elf->segments.front().bytes, 28), word(bin, 28)) << "ELF carries word 7 too";
}

TEST_F(PostLink, RefusesAndRemovesOutputs) {
    const struct {
        const char* options;
        const char* why;
    } cases[] = {
        {"--pad-to 4096 --vector-checksum ON", "image longer than the pad size"},
        {"--pad-to 8192 --vector-checksum ON --keep-erased 0x100:0x180", "code in a kept range"},
        {"--pad-to 8192 --vector-checksum ZERO", "word 7 must be zero"},
        {"--pad-to 8192 --vector-checksum ON --keep-erased 0x300:0x200", "empty range"},
    };
    for (const auto& c : cases) {
        // Copied anew for each case because the previous failed step deleted the ELF. Overwriting
        // is needed for the first case, where the copy from SetUp still exists.
        fs::copy_file(kFwDir + "/sbl.elf", elf_, fs::copy_options::overwrite_existing);
        EXPECT_NE(postLink(c.options), 0) << c.why;
        EXPECT_FALSE(fs::exists(elf_)) << c.why << ": the ELF must not survive a failed step";
        EXPECT_FALSE(fs::exists(bin_)) << c.why;
    }
}

}  // namespace
}  // namespace image_test
