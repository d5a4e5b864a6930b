// The shim's definitions, taken from the shim itself (dlsym on its handle), against glibc's.
#include <arpa/nameser.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct Unload {
  void operator()(void *handle) const { dlclose(handle); }
};

class GlibcShim : public ::testing::Test {
protected:
  std::unique_ptr<void, Unload> shim{dlopen(VORNIC_GLIBC_SHIM, RTLD_NOW | RTLD_LOCAL)};

  template <typename Function> Function *get(const char *name) {
    void *symbol = dlsym(shim.get(), name);
    // The shim's own definition, not one of a library it loads.
    Dl_info info{};
    EXPECT_NE(symbol, nullptr) << name;
    EXPECT_NE(dladdr(symbol, &info), 0);
    EXPECT_NE(std::string(info.dli_fname).find("libvornic-glibc-shim"), std::string::npos) << name;
    return reinterpret_cast<Function *>(symbol);
  }
};

TEST_F(GlibcShim, StatFamilyMatchesGlibc) {
  ASSERT_NE(shim, nullptr) << dlerror();
  const std::string file = VORNIC_GLIBC_SHIM;
  struct stat expected {};
  ASSERT_EQ(::lstat(file.c_str(), &expected), 0);
  const auto same = [&](const struct stat &got, const char *which) {
    EXPECT_EQ(got.st_ino, expected.st_ino) << which;
    EXPECT_EQ(got.st_size, expected.st_size) << which;
    EXPECT_EQ(got.st_mode, expected.st_mode) << which;
    EXPECT_EQ(got.st_mtim.tv_nsec, expected.st_mtim.tv_nsec) << which;
  };
  struct stat got {};
  ASSERT_EQ(get<int(const char *, struct stat *)>("stat")(file.c_str(), &got), 0);
  same(got, "stat");
  ASSERT_EQ(get<int(const char *, struct stat *)>("lstat64")(file.c_str(), &got), 0);
  same(got, "lstat64");
  ASSERT_EQ(
      get<int(int, const char *, struct stat *, int)>("fstatat")(AT_FDCWD, file.c_str(), &got, 0),
      0);
  same(got, "fstatat");
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(get<int(int, struct stat *)>("fstat64")(fd, &got), 0);
  same(got, "fstat64");
  close(fd);
  errno = 0;
  EXPECT_EQ(get<int(const char *, struct stat *)>("stat")("/nonexistent/file", &got), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(GlibcShim, RandomBytesAndBoundedValues) {
  ASSERT_NE(shim, nullptr) << dlerror();
  auto *fill = get<void(void *, size_t)>("arc4random_buf");
  unsigned char a[64] = {}, b[64] = {};
  fill(a, sizeof a);
  fill(b, sizeof b);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  auto *uniform = get<uint32_t(uint32_t)>("arc4random_uniform");
  EXPECT_EQ(uniform(0), 0u);
  EXPECT_EQ(uniform(1), 0u);
  bool seen[7] = {};
  for (int i = 0; i < 1000; ++i) {
    const uint32_t value = uniform(7);
    ASSERT_LT(value, 7u);
    seen[value] = true;
  }
  for (bool s : seen) {
    EXPECT_TRUE(s);
  }
}

TEST_F(GlibcShim, ThreadIdDescriptorsAndSingleThreadedFlag) {
  ASSERT_NE(shim, nullptr) << dlerror();
  EXPECT_EQ(get<pid_t()>("gettid")(), static_cast<pid_t>(syscall(SYS_gettid)));
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const int closed = get<int(unsigned, unsigned, int)>("close_range")(fd, fd, 0);
  if (closed == 0) {
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "closed";
  } else {
    EXPECT_EQ(errno, ENOSYS); // a kernel before 5.9
    close(fd);
  }
  EXPECT_EQ(*get<char>("__libc_single_threaded"), 0);
}

TEST_F(GlibcShim, ExpandsCompressedDomainNames) {
  ASSERT_NE(shim, nullptr) << dlerror();
  // "example.org" at offset 0, then "www" and a pointer back to it.
  const unsigned char message[] = {7,   'e', 'x', 'a', 'm', 'p', 'l', 'e',  3, 'o',
                                   'r', 'g', 0,   3,   'w', 'w', 'w', 0xc0, 0};
  char name[NS_MAXDNAME];
  auto *expand =
      get<int(const unsigned char *, const unsigned char *, const unsigned char *, char *, int)>(
          "dn_expand");
  EXPECT_EQ(expand(message, message + sizeof message, message + 13, name, sizeof name), 6);
  EXPECT_STREQ(name, "www.example.org");
  EXPECT_EQ(expand(message, message + 5, message, name, sizeof name), -1) << "truncated";
}

} // namespace
