// The output check against the files a run reads, including the file of -f, which the command
// line does not accept yet.
#include <gtest/gtest.h>

#include <filesystem>

#include "file_identity.h"
#include "img_create_opts.h"
#include "output_guard.h"
#include "test_files.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The output is compared by file identity, not by name: the symbolic and the hard link have other
// paths but lead to the same file, and writing through either would destroy the input. A different
// existing file and a path that does not exist are both accepted.
TEST(OutputGuard, FactoryFileIsRecognisedThroughLinks) {
    ScratchDir dir;
    const std::string factory = dir.path("fctry.bin");
    writeFile(factory, Bytes(512, 1));
    writeFile(dir.path("app.bin"), Bytes(600, 2));
    writeFile(dir.path("other.bin"), Bytes(600, 3));
    std::filesystem::create_symlink(factory, dir.path("fctry.sym"));
    std::filesystem::create_hard_link(factory, dir.path("fctry.hard"));

    struct Case {
        std::string output;
        int status;
    } const cases[] = {
        {factory, SBLIMAGE_ERR_FILE_OPEN},
        {dir.path("fctry.sym"), SBLIMAGE_ERR_FILE_OPEN},
        {dir.path("fctry.hard"), SBLIMAGE_ERR_FILE_OPEN},
        {dir.path("other.bin"), 0},
        {dir.path("new.bin"), 0},  // does not exist: nothing to protect
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        IMG_CREATE_OPTS_T opts;
        // The input is a third file, so a refusal can come only from the match with the factory
        // file.
        const std::string in = dir.path("app.bin");
        opts.inPath = in.c_str();
        opts.factoryPath = factory.c_str();
        opts.outPath = c.output.c_str();
        CaptureStderr();
        EXPECT_EQ(refuseOutputThatIsRead(opts, identityOfPath(opts.outPath)), c.status);
        const std::string err = GetCapturedStderr();
        if (c.status == 0) {
            EXPECT_EQ(err, "");
        } else {
            // The message quotes the output path as it was given, so for a link it shows the
            // link's name and not its target.
            EXPECT_EQ(err, "ERROR: output file " + c.output + " is the file " + factory +
                               " of -f, not overwriting it\n");
        }
    }
}

}  // namespace
