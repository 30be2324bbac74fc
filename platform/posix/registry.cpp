/*
 * Keeps registry keys as folders and their values as files below the user's configuration folder.
 * A value's file holds four bytes of type, lowest first, and then the data. Key opens the folder
 * once and works relative to that descriptor; Set writes a temporary file and renames it into
 * place, so a reader that opens the value finds the old or the new one, never a mix. KeyWatch
 * reports through inotify that something in a key's folder changed, and keeps saying so until
 * armed again.
 */
#include "platform/registry.h"
#include "platform/posix/xdg.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/errors.h"
#include "platform/posix/errno_map.h"

// Key's calls are async-signal-safe: stack buffers, no allocation, no locks.
namespace platform::registry {
namespace {

constexpr size_t kPathMax = 4096;
constexpr uint32_t kHeader = 4;

// A bounded text in a stack buffer; `ok` turns false once it overflows.
struct PathBuffer {
    // Not terminated until the first Add; read it only after something has been added.
    char text[kPathMax];
    size_t length = 0;
    bool ok = true;

    void Add(char c) {
        // Reserves the terminator, so 4095 characters fit. What overflows is dropped and the text
        // is left cut, so `ok` has to be checked before the path is used.
        if (length + 1 >= sizeof(text)) {
            ok = false;
            return;
        }
        text[length++] = c;
        text[length] = '\0';
    }
    void Add(const char* s) {
        while (*s) Add(*s++);
    }
};

uint32_t Fail(uint32_t code) {
    errors::SetLast(code);
    return code;
}

uint32_t Done() {
    return Fail(errors::kSuccess);
}

void AddHex(PathBuffer& out, unsigned byte) {
    static const char kDigits[] = "0123456789ABCDEF";
    out.Add('%');
    out.Add(kDigits[byte >> 4]);
    out.Add(kDigits[byte & 15]);
}

// Folding A to Z makes names ignore case, for ASCII only. A slash would split the path, and
// escaping the percent sign keeps a literal "%2F" apart from an escaped slash. "A/b" becomes
// "a%2Fb". Escaping a leading dot turns ".." into "%2E.", so an element can neither climb out of
// its folder nor pass for ".readonly".
void AddByte(PathBuffer& out, unsigned byte, bool first) {
    if (byte >= 'A' && byte <= 'Z') byte += 'a' - 'A';
    if (byte < 0x20 || byte == 0x7f || byte == '/' || byte == '%' || (first && byte == '.')) {
        AddHex(out, byte);
    } else {
        out.Add(static_cast<char>(byte));
    }
}

// Appends the UTF-16 units [from, to) as escaped, case-folded UTF-8 (lone surrogates as U+FFFD).
void AddName(PathBuffer& out, const char16_t* from, const char16_t* to) {
    bool first = true;
    for (const char16_t* p = from; p < to; ++p) {
        uint32_t c = *p;
        // The bound on p + 1 keeps the pair inside the element. D83D DE00 gives 0x10000 + 0xF400 +
        // 0x200 = 0x1F600, written as F0 9F 98 80.
        if (c >= 0xD800 && c <= 0xDBFF && p + 1 < to && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        unsigned char bytes[4];
        int n = 0;
        if (c < 0x80) {
            bytes[n++] = static_cast<unsigned char>(c);
        } else if (c < 0x800) {
            bytes[n++] = static_cast<unsigned char>(0xC0 | (c >> 6));
            bytes[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes[n++] = static_cast<unsigned char>(0xE0 | (c >> 12));
            bytes[n++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            bytes[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else {
            bytes[n++] = static_cast<unsigned char>(0xF0 | (c >> 18));
            bytes[n++] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            bytes[n++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            bytes[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        }
        // Only the very first byte of the name counts as first, so later dots stay as they are.
        for (int i = 0; i < n; ++i) AddByte(out, bytes[i], first && i == 0);
        first = false;
    }
}

const char16_t* End(const char16_t* s) {
    while (*s) ++s;
    return s;
}

// False when no base folder is known or the path is too long; `out` must then not be used.
bool HivePath(Hive hive, const char16_t* path, PathBuffer& out) {
    if (const char* config = posix::XdgFolder("XDG_CONFIG_HOME"); config && *config) {
        out.Add(config);
    } else if (const char* home = getenv("HOME"); home && *home) {
        out.Add(home);
        out.Add("/.config");
    } else {
        return false;
    }
    out.Add(hive == Hive::currentUser ? "/Halvenor/registry/HKCU" : "/Halvenor/registry/HKLM");
    const char16_t* p = path;
    while (*p) {
        const char16_t* element = p;
        while (*p && *p != u'\\') ++p;
        // Empty elements are skipped, so leading, doubled and trailing backslashes make no
        // difference. "Software\A" adds "/software/a".
        if (p > element) {
            out.Add('/');
            AddName(out, element, p);
        }
        if (*p) ++p;
    }
    return out.ok;
}

void AddNumber(PathBuffer& out, unsigned long number) {
    char digits[24];
    int n = 0;
    // Digits come out lowest first and are added in reverse; the loop runs at least once, so 0
    // gives ".0" and 42 gives ".42".
    do {
        digits[n++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number);
    out.Add('.');
    while (n) out.Add(digits[--n]);
}

// The value's file name, and the temporary name its writer uses.
bool ValueFile(const char16_t* name, PathBuffer& out) {
    // The prefix keeps value files apart from temporary files and markers: "ProxyEnable" becomes
    // "=proxyenable". 255 bytes is the usual limit for one file name on Linux.
    out.Add('=');
    AddName(out, name, End(name));
    return out.ok && out.length <= 255;
}

bool TempFile(const char16_t* name, PathBuffer& out) {
    // For "ProxyEnable" in process 1234, the first write uses "~proxyenable.1234.0".
    out.Add('~');
    AddName(out, name, End(name));
    // Unique per process and per write, so two writers never share a temporary file.
    static std::atomic<unsigned long> counter{0};
    AddNumber(out, static_cast<unsigned long>(getpid()));
    AddNumber(out, counter.fetch_add(1));
    return out.ok && out.length <= 255;
}

// A change the key refuses, as a key whose access list lets the user only read it (what security
// software or a policy does): a file ".readonly" in the key's folder refuses a change of any of its
// values, a file named "!" and a value's file name a change of that value alone.
bool Refused(int folder, const PathBuffer& file) {
    if (faccessat(folder, ".readonly", F_OK, 0) == 0) return true;
    // The marker that protects ProxyServer alone is named "!=proxyserver".
    PathBuffer marker;
    marker.Add('!');
    marker.Add(file.text);
    return marker.ok && faccessat(folder, marker.text, F_OK, 0) == 0;
}

bool MakeFolders(PathBuffer& path) {
    // Makes each parent before its child by cutting the text in place: "/a/b" makes "/a" and then
    // "/a/b". Starting at 1 skips the leading slash, and the cut character is put back even on
    // failure. EEXIST also covers a plain file in the way, which OpenFolder then reports.
    for (size_t i = 1; i <= path.length; ++i) {
        if (i < path.length && path.text[i] != '/') continue;
        const char saved = path.text[i];
        path.text[i] = '\0';
        const bool made = mkdir(path.text, 0700) == 0 || errno == EEXIST;
        path.text[i] = saved;
        if (!made) return false;
    }
    return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        // Short writes continue where they stopped; zero progress counts as failure, so the loop
        // cannot spin.
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// `handle` is set only on success, so a key whose opening failed stays closed.
uint32_t OpenFolder(const PathBuffer& path, intptr_t& handle) {
    int fd = open(path.text, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // A missing element and a file in the way alike are a missing key.
        if (errno == ENOTDIR) errno = ENOENT;
        return posix::SetLastFromErrno();
    }
    handle = fd;
    return Done();
}

}  // namespace

// Because of this, opening a key just to read it can create its folders.
uint32_t Key::Open(Hive hive, const char16_t* path, uint32_t access) {
    // Every key exists here, as the keys this program reads always do on Windows.
    return Create(hive, path, access);
}

uint32_t Key::Create(Hive hive, const char16_t* path, uint32_t access) {
    // Lets one Key object be reused without leaking its earlier descriptor.
    Close();
    PathBuffer folder;
    if (!HivePath(hive, path, folder)) return Fail(errors::kAccessDenied);
    // The folder is opened read-only whatever is asked for; the rights are kept here, and Query,
    // Set and Delete check them.
    m_access = access;
    // Most keys are there already: made only when opening finds one missing.
    if (OpenFolder(folder, m_handle) == errors::kSuccess) return Done();
    if (!MakeFolders(folder)) return posix::SetLastFromErrno();
    return OpenFolder(folder, m_handle);
}

void Key::Close() {
    if (m_handle == kClosed) return;
    close(static_cast<int>(m_handle));
    m_handle = kClosed;
}

uint32_t Key::Query(const char16_t* name, uint32_t* type, uint8_t* data, uint32_t* size) const {
    if (m_handle == kClosed) return Fail(errors::kInvalidHandle);
    if (!(m_access & kQueryValue)) return Fail(errors::kAccessDenied);
    if (data && !size) return Fail(errors::kInvalidParameter);
    PathBuffer file;
    // Set refuses names this long, so no such value can exist.
    if (!ValueFile(name, file)) return Fail(errors::kFileNotFound);
    int fd = openat(static_cast<int>(m_handle), file.text, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return posix::SetLastFromErrno();
    struct stat info {};
    uint8_t header[kHeader];
    uint32_t result = errors::kSuccess;
    // A file too short for the header, or too large for the size arithmetic, is reported as
    // damaged.
    if (fstat(fd, &info) != 0 || info.st_size < kHeader || info.st_size > 0x7fffffff ||
        pread(fd, header, kHeader, 0) != kHeader) {
        result = errors::kGenFailure;
    } else {
        const uint32_t stored = static_cast<uint32_t>(info.st_size) - kHeader;
        if (type) {
            *type = uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16 |
                    uint32_t(header[3]) << 24;
        }
        // A buffer that is too small receives no data, but `size` still gets the length needed,
        // which lets callers retry. With null `data` the call succeeds and gives only type and
        // size.
        if (data && *size < stored) {
            result = kMoreData;
        } else if (data && stored > 0 && pread(fd, data, stored, kHeader) != ssize_t(stored)) {
            result = errors::kGenFailure;
        }
        if (size && result != errors::kGenFailure) *size = stored;
    }
    close(fd);
    return Fail(result);
}

uint32_t Key::Set(const char16_t* name, uint32_t type, const uint8_t* data, uint32_t size) {
    if (m_handle == kClosed) return Fail(errors::kInvalidHandle);
    if (!(m_access & kSetValue)) return Fail(errors::kAccessDenied);
    if (!data && size > 0) return Fail(errors::kInvalidParameter);
    PathBuffer file, temp;
    // The temporary name is longer than the final one, so it is the one that sets the longest name
    // that can be stored.
    if (!ValueFile(name, file) || !TempFile(name, temp)) return Fail(errors::kFilenameExcedRange);
    const int folder = static_cast<int>(m_handle);
    if (Refused(folder, file)) return Fail(errors::kAccessDenied);
    int fd = openat(folder, temp.text, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return posix::SetLastFromErrno();
    const uint8_t header[kHeader] = {uint8_t(type), uint8_t(type >> 8), uint8_t(type >> 16),
                                     uint8_t(type >> 24)};
    // The data is flushed before the rename, so a crash cannot leave the final name on a file
    // whose contents never reached the disk.
    bool written = WriteAll(fd, header, kHeader) && WriteAll(fd, data, size) && fsync(fd) == 0;
    // Kept because close and unlinkat may overwrite errno before it is reported.
    int error = errno;
    close(fd);
    if (written && renameat(folder, temp.text, folder, file.text) == 0) {
        // Flushes the folder so that the rename itself lasts; its result does not affect the
        // outcome.
        fsync(folder);
        return Done();
    }
    // The writing went well, so it was the rename that failed and its error is the one to report.
    if (written) error = errno;
    unlinkat(folder, temp.text, 0);
    errno = error;
    return posix::SetLastFromErrno();
}

uint32_t Key::Delete(const char16_t* name) {
    if (m_handle == kClosed) return Fail(errors::kInvalidHandle);
    if (!(m_access & kSetValue)) return Fail(errors::kAccessDenied);
    PathBuffer file;
    if (!ValueFile(name, file)) return Fail(errors::kFileNotFound);
    // The same markers that block Set block removal, and they are looked at before the value is
    // known to exist.
    if (Refused(static_cast<int>(m_handle), file)) return Fail(errors::kAccessDenied);
    if (unlinkat(static_cast<int>(m_handle), file.text, 0) != 0) return posix::SetLastFromErrno();
    return Done();
}

// Arm before reading the key's values, so a change made during the reading is still noticed. If
// arming fails, the watch stays closed and Changed answers true.
bool KeyWatch::Arm(Hive hive, const char16_t* path) {
    Close();
    PathBuffer folder;
    if (!HivePath(hive, path, folder)) return false;
    // inotify can only watch a folder that exists, so a key not used so far is made here. Values
    // inside its subkeys are not covered.
    if (!MakeFolders(folder)) return false;
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return false;
    // A value is replaced by a new file renamed over it; a deleted or renamed folder ends the
    // watch, which then reads as changed.
    constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                 IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                 IN_ONLYDIR;
    if (inotify_add_watch(fd, folder.text, kEvents) < 0) {
        close(fd);
        return false;
    }
    m_event = fd;
    m_changed = false;
    return true;
}

bool KeyWatch::Changed() {
    // Once true, the answer stays true until the next Arm. A watch that is not armed also reads as
    // changed, which errs towards reading the values again.
    if (m_changed || m_event == kClosed) return true;
    alignas(inotify_event) char events[4096];
    for (;;) {
        // The events are not examined: any of them counts, even a writer's temporary file.
        const ssize_t n = read(static_cast<int>(m_event), events, sizeof events);
        if (n > 0) {
            m_changed = true;
            continue;  // drained, so a later arm starts from a quiet descriptor
        }
        if (n < 0 && errno == EINTR) continue;
        // Nothing queued; any other failure cannot tell.
        if (n < 0 && errno != EAGAIN) m_changed = true;
        return m_changed;
    }
}

void KeyWatch::Close() {
    if (m_event != kClosed) close(static_cast<int>(m_event));
    m_event = kClosed;
    // Arm clears this only as its last step, after the watch is in place.
    m_changed = true;
}

}  // namespace platform::registry
