// The pages of many documents as the tasks of one set of workers: handed out page by page in the
// documents' order, so that every worker works on the pages of the first unfinished document and
// few documents are open at once (their held pages bounded by the number of workers), and the
// worker that finishes a document's last page is the one told to write it.
#ifndef ABIC_ARCHIVE_PAGE_TASKS_H
#define ABIC_ARCHIVE_PAGE_TASKS_H

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace abic::archive {

class PageTasks {
 public:
  // `pages`: the number of pages of each document to work on; a document of none is passed over.
  explicit PageTasks(std::vector<size_t> pages);

  // Takes the next page: its document and its place in it (from 0). Before a document's first
  // page is handed out, `open` is called with the document (on this thread, while no other can
  // take a page), so that what its pages share is made before any page of it is worked on.
  // False when every page has been handed out. Any thread.
  bool next(size_t& document, size_t& page, const std::function<void(size_t)>& open);

  // Marks one page of `document` done; true for the last of its pages, once, after which no page
  // of it is being worked on. Any thread.
  bool done(size_t document);

 private:
  std::mutex mutex_;
  std::vector<size_t> pages_;
  std::vector<size_t> left_;  // the pages of each document not yet done
  size_t document_ = 0;       // the document of the next page
  size_t page_ = 0;           // and its place in it
};

}  // namespace abic::archive

#endif
