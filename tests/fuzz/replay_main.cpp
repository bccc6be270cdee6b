// Runs a fuzz target over its corpus without libFuzzer: the empty input, then
// every file named or inside a named folder, under the campaign's memory
// bound (one allocation or the peak resident size past 1 GiB fails the run).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

constexpr size_t kLimitMb = 1024;

[[noreturn]] void over_limit(const char* what) {
  // No allocation here: this may run inside malloc.
  const char head[] = "fuzz replay: ";
  (void)!::write(2, head, sizeof head - 1);
  (void)!::write(2, what, std::strlen(what));
  (void)!::write(2, "\n", 1);
  std::abort();
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// A sanitizer owns malloc: it refuses the allocation itself.
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=1024:allocator_may_return_null=0"; }
#elif defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "max_allocation_size_mb=1024:allocator_may_return_null=0"; }
#else
// The C library's allocator behind a check of each request's size, as
// libFuzzer's -malloc_limit_mb does; shared libraries' calls come here too.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

static void check_size(size_t n) {
  if (n > kLimitMb << 20) over_limit("one allocation past the memory limit");
}
void* malloc(size_t n) noexcept {
  check_size(n);
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) noexcept {
  if (m && n > SIZE_MAX / m) return nullptr;
  check_size(n * m);
  return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) noexcept {
  check_size(n);
  return __libc_realloc(p, n);
}
void free(void* p) noexcept { __libc_free(p); }
}
#endif

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg = argv[i];
    if (std::filesystem::is_directory(arg)) {
      for (const auto& e : std::filesystem::directory_iterator(arg))
        if (e.is_regular_file()) inputs.push_back(e.path());
    } else if (std::filesystem::is_regular_file(arg)) {
      inputs.push_back(arg);
    } else {
      std::fprintf(stderr, "fuzz replay: no such file or folder: %s\n", argv[i]);
      return 1;
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "fuzz replay: no inputs (usage: %s CORPUS_DIR_OR_FILE...)\n", argv[0]);
    return 1;
  }
  std::sort(inputs.begin(), inputs.end());
  inputs.insert(inputs.begin(), std::filesystem::path());  // the empty input
  for (const auto& path : inputs) {
    std::string bytes;
    if (!path.empty()) {
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::fprintf(stderr, "replay %s (%zu bytes)\n", path.empty() ? "<empty>" : path.c_str(), bytes.size());
    // A buffer of the input's exact size, so a read past its end is caught.
    std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size()]);
    std::memcpy(data.get(), bytes.data(), bytes.size());
    LLVMFuzzerTestOneInput(data.get(), bytes.size());
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    if (static_cast<size_t>(ru.ru_maxrss) > kLimitMb << 10) over_limit("peak resident size past the memory limit");
  }
  std::fprintf(stderr, "fuzz replay: %zu inputs\n", inputs.size());
  return 0;
}
