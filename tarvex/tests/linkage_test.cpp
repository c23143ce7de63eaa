// The shared library carries FFTW 2 in its own dependencies: an application
// that links only tarvex reaches fftw_create_plan, fftw_one and
// fftw_destroy_plan through it, and FFTW's real transform (used by the MFCC
// extractor) finds the complex FFTW it needs. No FFTW 3 is involved.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

std::filesystem::path sharedLibrary() {
    // Tests live in <build>/tarvex/tests, the library in <build>/tarvex.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "libtarvex.so";
}

std::vector<std::string> neededOf(void *handle) {
    link_map *map = nullptr;
    std::vector<std::string> needed;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return needed;
    const char *strings = nullptr;
    for (const ElfW(Dyn) *d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_STRTAB) strings = reinterpret_cast<const char *>(d->d_un.d_ptr);
    }
    for (const ElfW(Dyn) *d = map->l_ld; d->d_tag != DT_NULL && strings != nullptr; ++d) {
        if (d->d_tag == DT_NEEDED) needed.emplace_back(strings + d->d_un.d_val);
    }
    return needed;
}

TEST(SharedLibrary, DependsOnFftw2AndHandsItsFftOn) {
    std::filesystem::path lib = sharedLibrary();
    ASSERT_TRUE(std::filesystem::exists(lib)) << lib << " is missing: build the tarvex target";
    void *handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();

    std::vector<std::string> needed = neededOf(handle);
    auto has = [&](const std::string &prefix) {
        for (const std::string &n : needed) {
            if (n.rfind(prefix, 0) == 0) return true;
        }
        return false;
    };
    EXPECT_TRUE(has("libfftw.so.2"));
    EXPECT_TRUE(has("libsndfile.so"));
    EXPECT_FALSE(has("libfftw3"));

    for (const char *name : {"fftw_create_plan", "fftw_one", "fftw_destroy_plan", "mfccCreate"}) {
        EXPECT_NE(dlsym(handle, name), nullptr) << name;
    }
    dlclose(handle);
}

}  // namespace
