// The framework's exceptions: a result-code exception and an argument exception.
#ifndef CORVANE_EXCEPTIONS_H
#define CORVANE_EXCEPTIONS_H

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Corvane {

// A failure result code turned into an exception. what() reads "<description> (code <n>)".
class RasterException : public std::runtime_error {
 public:
  explicit RasterException(int32_t code);
  int32_t Code() const noexcept { return code_; }

  // Returns for 1 (success); raises RasterException for every other code, 0 included.
  static void CheckErrorCode(int32_t code);

 private:
  int32_t code_;
};

// An invalid argument, carrying the name of the parameter that was refused. what() is the message.
class ArgumentException : public std::invalid_argument {
 public:
  ArgumentException(const std::string& message, const std::string& paramName);
  const std::string& ParamName() const noexcept { return paramName_; }

 private:
  std::string paramName_;
};

}  // namespace Corvane

#endif
