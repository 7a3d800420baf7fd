// What holds whether or not this build has OCR: the language codes tesseract takes, the Debian
// packages of their data, and a document's text.
#include <string>
#include <vector>

#include "recognise.h"

namespace abic::ocr {

std::string language_package(const std::string& code) {
  std::string package = "tesseract-ocr-";
  for (char c : code) {
    if (c == '_') {
      package += '-';
    } else if (c >= 'A' && c <= 'Z') {
      package += static_cast<char>(c - 'A' + 'a');
    } else {
      package += c;
    }
  }
  return package;
}

std::string check_languages(const std::string& languages) {
  if (languages.empty()) return "no OCR language was given";
  size_t start = 0;
  while (true) {
    const size_t end = languages.find('+', start);
    const std::string code =
        languages.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Letters, digits and '_' alone: a code names a file in tesseract's data folder, so no path
    // separator or dot may reach it.
    bool good = !code.empty();
    for (char c : code) {
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!letter && !(c >= '0' && c <= '9') && c != '_') good = false;
    }
    if (!good) {
      return "the OCR language list '" + languages +
             "' is not tesseract's codes joined by '+' (such as eng or eng+deu)";
    }
    if (end == std::string::npos) return {};
    start = end + 1;
  }
}

std::string document_text(const std::vector<PageText>& pages) {
  std::string text;
  for (const PageText& page : pages) {
    text += page.text;
    text += '\f';
  }
  return text;
}

}  // namespace abic::ocr
