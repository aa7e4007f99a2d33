/*
 * Binds the program to the MP3 decoder shared library at run time. One process-wide table holds
 * the module handle and its entry points. Mp3DecoderLibraryLoad fills the table under a mutex and
 * then sets an atomic flag to publish it. Each public wrapper goes through Loaded, which loads on
 * first use and lets EFrMp3 propagate on failure, then calls the matching pointer.
 * Mp3DecoderLibraryUseForTesting unloads the table and points later loads at another path.
 */
#include "audio/mp3_decoder_library.h"

#include "platform/files.h"
#include "platform/paths.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace {

struct Mp3DecoderLibrary {
    void* module = nullptr;
    Mp3Dec2GetVersionFn getVersion = nullptr;
    Mp3Dec2ScanBufferFormatFn scanBufferFormat = nullptr;
    Mp3Dec2BufferSizeFn bufferSize = nullptr;
    Mp3Dec2OpenFn open = nullptr;
    Mp3Dec2ConvertFn convert = nullptr;
    Mp3Dec2CloseFn close = nullptr;
    Mp3Dec2ResetFn reset = nullptr;
    // Stored with release after every pointer is set and read with acquire, so a thread that sees
    // true also sees the pointers.
    std::atomic<bool> loaded{false};
    std::mutex lock;
    std::string pathForTesting;

    // Runs with the mutex held when called from Mp3DecoderLibraryLoad or the test hook; it also
    // runs from the destructor at exit.
    void Unload() {
        loaded.store(false, std::memory_order_release);
        getVersion = nullptr;
        scanBufferFormat = nullptr;
        bufferSize = nullptr;
        open = nullptr;
        convert = nullptr;
        close = nullptr;
        reset = nullptr;
        if (module) dlclose(module);
        module = nullptr;
    }
    ~Mp3DecoderLibrary() { Unload(); }
};

Mp3DecoderLibrary& Library() {
    // A function-local static, built on first use and destroyed at exit, when its destructor
    // closes the module.
    static Mp3DecoderLibrary library;
    return library;
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

void* OpenModule(const std::string& pathForTesting) {
    // A test path is tried alone, with no fallback. RTLD_NOW binds all of the module's symbols at
    // load, so an unresolved dependency fails here rather than on a later call.
    if (!pathForTesting.empty()) return dlopen(pathForTesting.c_str(), RTLD_NOW | RTLD_LOCAL);
    const std::string beside = pw::JoinPath(pw::RealExecutableFolder(), kMp3DecoderLibraryName);
    if (pw::FileExists(beside)) {
        if (void* module = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
    }
    // A bare name, so the dynamic loader's normal search applies.
    return dlopen(kMp3DecoderLibraryName, RTLD_NOW | RTLD_LOCAL);
}

template <typename Fn>
bool Resolve(void* module, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(dlsym(module, name));
    return fn != nullptr;
}

Mp3DecoderLibrary& Loaded() {
    Mp3DecoderLibrary& lib = Library();
    if (!lib.loaded.load(std::memory_order_acquire)) Mp3DecoderLibraryLoad();
    return lib;
}

}  // namespace

void Mp3DecoderLibraryLoad() {
    Mp3DecoderLibrary& lib = Library();
    if (lib.loaded.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> guard(lib.lock);
    // Checked again under the lock, because another thread may have finished loading while this
    // one waited.
    if (lib.loaded.load(std::memory_order_acquire)) return;
    lib.module = OpenModule(lib.pathForTesting);
    if (!lib.module)
        throw EFrMp3("Invalid FR mpeg decoder library " + Quoted(kMp3DecoderLibraryName) + "!");
    // Bitwise & rather than &&, so every lookup runs even after one fails.
    const bool all = Resolve(lib.module, "mp3dec2GetVersion", lib.getVersion) &
                     Resolve(lib.module, "mp3dec2ScanBufferFormat", lib.scanBufferFormat) &
                     Resolve(lib.module, "mp3dec2BufferSize", lib.bufferSize) &
                     Resolve(lib.module, "mp3dec2Open", lib.open) &
                     Resolve(lib.module, "mp3dec2Convert", lib.convert) &
                     Resolve(lib.module, "mp3dec2Close", lib.close) &
                     Resolve(lib.module, "mp3dec2Reset", lib.reset);
    if (!all) {
        // A module that lacks any entry point is closed, and loaded stays false, so the next call
        // tries to load again.
        lib.Unload();
        throw EFrMp3("Unable to load FR mpeg decoder library " + Quoted(kMp3DecoderLibraryName) +
                     "!");
    }
    lib.loaded.store(true, std::memory_order_release);
}

bool Mp3DecoderLibraryLoaded() { return Library().loaded.load(std::memory_order_acquire); }

void Mp3DecoderLibraryUseForTesting(const std::string& path) {
    Mp3DecoderLibrary& lib = Library();
    std::lock_guard<std::mutex> guard(lib.lock);
    // Runs under the lock so it cannot interleave with a load; the new path takes effect on the
    // next load.
    lib.Unload();
    lib.pathForTesting = path;
}

// Each wrapper forwards its arguments unchanged and returns the library's own result code.
std::int32_t Mp3Dec2ScanBufferFormat(const unsigned char* buffer, std::uint32_t count,
                                     unsigned char* format, std::uint32_t reserved) {
    return Loaded().scanBufferFormat(buffer, count, format, reserved);
}

std::int32_t Mp3Dec2BufferSize(Mp3Dec2Params* params, Mp3Dec2Buffer* in, Mp3Dec2Buffer* out,
                               std::uint32_t inCount) {
    return Loaded().bufferSize(params, in, out, inCount);
}

std::int32_t Mp3Dec2Open(Mp3Dec2Params* params, std::uintptr_t reserved) {
    return Loaded().open(params, reserved);
}

std::int32_t Mp3Dec2Convert(Mp3Dec2Params* params, Mp3Dec2Buffer* in, Mp3Dec2Buffer* out) {
    return Loaded().convert(params, in, out);
}

std::int32_t Mp3Dec2Close(Mp3Dec2Params* params) { return Loaded().close(params); }
