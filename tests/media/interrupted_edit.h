// Edits stopped just before their commit, as if the power went: the file edited and the
// edit's own journal left beside it, for the tests of what recovery then does.
#ifndef KX_TESTS_MEDIA_INTERRUPTED_EDIT_H
#define KX_TESTS_MEDIA_INTERRUPTED_EDIT_H

#include <filesystem>
#include <string>

#include "kestrix/media/avi_editor.h"
#include "platform/file_calls.h"

namespace kx::test {

// A removal that reports success and leaves the journal: the commit never happens.
inline int LostRemove(const std::filesystem::path&) { return 0; }

inline kestrix::media::AviChanges Comment(const std::string& text) {
  kestrix::media::AviChanges c;
  c.comment = text;
  return c;
}

// Sets the comment of the AVI at path through an edit stopped before its commit.
inline void InterruptedEdit(const std::filesystem::path& path, const std::string& comment) {
  namespace platform = kestrix::media::platform;
  const platform::FileCalls saved = platform::Files();
  platform::Files().remove = LostRemove;
  kestrix::media::AviEditor(path, kestrix::media::AviEditor::Access::kWrite).Set(Comment(comment));
  platform::Files() = saved;
}

}  // namespace kx::test

#endif
