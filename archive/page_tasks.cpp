/*
 * Hands out pages from one cursor and counts down each document's unfinished pages, both under one
 * mutex.
 */
#include "page_tasks.h"

#include <utility>

namespace abic::archive {

PageTasks::PageTasks(std::vector<size_t> pages) : pages_(std::move(pages)), left_(pages_) {}

bool PageTasks::next(size_t& document, size_t& page, const std::function<void(size_t)>& open) {
  std::lock_guard<std::mutex> lock(mutex_);
  // With pages {2, 0, 1} the third call steps over document 1 and takes page 0 of document 2.
  while (document_ < pages_.size() && page_ == pages_[document_]) {
    ++document_;
    page_ = 0;
  }
  if (document_ == pages_.size()) return false;
  document = document_;
  page = page_++;
  if (page == 0) open(document);
  return true;
}

bool PageTasks::done(size_t document) {
  std::lock_guard<std::mutex> lock(mutex_);
  return --left_[document] == 0;
}

}  // namespace abic::archive
