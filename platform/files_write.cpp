// Built on the per-system calls of platform/files.h, the same on every system.
#include <algorithm>

#include "platform/errors.h"
#include "platform/files.h"

namespace platform::files {
namespace {

constexpr size_t kWritePiece = 1024 * 1024;

// Writes, flushes (when asked) and closes; the first failure wins, and the file is closed either
// way.
WriteWholeResult FinishFile(std::unique_ptr<WriteFile> file, std::string_view bytes,
                            bool toDisk = true) {
    if (uint32_t error = WriteAll(*file, bytes); error != errors::kSuccess) {
        return {WriteStep::write, error};
    }
    if (toDisk) {
        if (uint32_t error = file->Flush(); error != errors::kSuccess) {
            return {WriteStep::flush, error};
        }
    }
    if (uint32_t error = file->Close(); error != errors::kSuccess) return {WriteStep::flush, error};
    return {};
}

WriteWholeResult Failed(WriteWholeResult result) {
    errors::SetLast(result.error);
    return result;
}

}  // namespace

uint32_t WriteAll(WriteFile& file, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const auto piece = static_cast<uint32_t>(std::min(bytes.size() - done, kWritePiece));
        uint32_t written = 0;
        const uint32_t error =
            file.Write(reinterpret_cast<const uint8_t*>(bytes.data() + done), piece, written);
        if (error != errors::kSuccess) return error;
        if (written == 0) return errors::kDiskFull;
        done += written;
    }
    return errors::kSuccess;
}

WriteWholeResult WriteWhole(std::u16string_view path, std::string_view bytes,
                            void (*reached)(WriteStep)) {
    const std::u16string temporary = std::u16string(path) + u".tmp";
    CreateResult created = CreateForWrite(temporary);
    if (!created.file) return Failed({WriteStep::create, created.error});
    if (reached) reached(WriteStep::create);
    WriteWholeResult result = FinishFile(std::move(created.file), bytes);
    if (result.ok() && reached) reached(WriteStep::write);
    if (result.ok()) {
        if (uint32_t error = MoveReplace(temporary, path); error != errors::kSuccess) {
            result = {WriteStep::move, error};
        }
    }
    if (!result.ok()) {
        Delete(temporary);
        return Failed(result);
    }
    errors::SetLast(errors::kSuccess);
    return result;
}

uint32_t AppendWhole(std::u16string_view path, std::string_view bytes) {
    AppendResult opened = OpenForAppend(path);
    if (!opened.file) return opened.error;
    // No flush to the disk: an append log is written often, from the UI thread, and what the
    // system holds outlives the process; a full disk still fails the write or the close.
    const WriteWholeResult result = FinishFile(std::move(opened.file), bytes, false);
    errors::SetLast(result.error);
    return result.error;
}

}  // namespace platform::files
