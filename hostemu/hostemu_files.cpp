/*
 * Turns a typed name into an open binary file, either for reading with its length known or for
 * writing from empty. Open failures share one message and come back as an empty result, and
 * FilePtr closes the file on each early return.
 */
#include "hostemu_files.h"

#include <filesystem>
#include <system_error>

namespace {

void reportOpenFailure(HostEnv& env, const std::string& name) {
    env.out.print("Unable to open file %s \n\r", name.c_str());
}

}  // namespace

std::optional<std::string> promptFileName(HostEnv& env, const char* prompt) {
    env.in.dropLine();
    env.out.print("%s", prompt);
    // One character beyond the limit is kept so that an overlong name is refused on opening
    // instead of opening a file under a name cut short.
    auto line = env.in.readLine(HOST_FILE_NAME_MAX + 1);
    if (!line) {
        return std::nullopt;
    }
    return line->text;
}

std::optional<InputFile> openInputFile(HostEnv& env, const std::string& name) {
    std::error_code ec;
    // With the error_code overload a failed lookup gives false instead of throwing, so a missing
    // file takes the ordinary failure path.
    if (name.size() > HOST_FILE_NAME_MAX || !std::filesystem::is_regular_file(name, ec)) {
        reportOpenFailure(env, name);
        return std::nullopt;
    }
    FilePtr f(std::fopen(name.c_str(), "rb"));
    if (!f) {
        reportOpenFailure(env, name);
        return std::nullopt;
    }
    // The end position gives the length; the second seek rewinds so that the caller's first read
    // starts at byte 0.
    if (std::fseek(f.get(), 0, SEEK_END) != 0) {
        reportOpenFailure(env, name);
        return std::nullopt;
    }
    const long end = std::ftell(f.get());
    if (end < 0 || std::fseek(f.get(), 0, SEEK_SET) != 0) {
        reportOpenFailure(env, name);
        return std::nullopt;
    }
    return InputFile{std::move(f), static_cast<uint64_t>(end)};
}

FilePtr createOutputFile(HostEnv& env, const std::string& name) {
    FilePtr f;
    // An empty or overlong name never reaches fopen, so nothing is created or truncated for it.
    if (!name.empty() && name.size() <= HOST_FILE_NAME_MAX) {
        f.reset(std::fopen(name.c_str(), "wb"));
    }
    if (!f) {
        reportOpenFailure(env, name);
    }
    return f;
}

size_t readBytes(std::FILE* f, uint8_t* buffer, size_t count) {
    return std::fread(buffer, 1, count, f);
}
