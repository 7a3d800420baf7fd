/*
 * Turns a module's file name into the address of its entry point: the running executable's
 * directory is joined with the build's relative path, and the result goes through dlopen and
 * dlsym.
 */
#include "tool_module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifndef ABIC_MODULE_DIR
#error "ABIC_MODULE_DIR must be defined by the build"
#endif

namespace abic::imageio {

void* load_tool_module(const char* file, const char* entry, const std::string& needed,
                       std::string& error) {
  char self[PATH_MAX];
  // readlink adds no terminating zero, so the path is built from the length n.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    error = needed + ", and this executable's place cannot be read: " + std::strerror(errno);
    return nullptr;
  }
  std::string path(self, static_cast<size_t>(n));
  // Keeps the last slash: /opt/bin/tool with ../lib/abic gives /opt/bin/../lib/abic/ and the file
  // name.
  path = path.substr(0, path.rfind('/') + 1) + ABIC_MODULE_DIR + "/" + file;
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    // The loader's words name the file.
    error = needed + ", which cannot be loaded: " + (why != nullptr ? why : path.c_str());
    return nullptr;
  }
  void* symbol = ::dlsym(handle, entry);
  if (symbol == nullptr) error = "the module " + path + " lacks its entry point";
  return symbol;
}

}  // namespace abic::imageio
