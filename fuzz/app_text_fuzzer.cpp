// Mail text through the tool's filing helpers: the marketplace notice reader, the text
// extractor and the attachment and content-id naming. None may fail or loop on any input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/filing_rules.h"
#include "app/text_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string title;
  std::string number;
  for (const app::NoticeUpdate& update : app::ReadTransactionNotice(text))
    app::ApplyNoticeUpdate(update, title, number);

  const std::size_t split = text.find('\n');
  const std::string_view marker = split == std::string_view::npos ? "" : text.substr(0, split);
  app::TextBetween(text, marker, "LENGTH");
  app::TextBetween(text, "(", marker);
  app::ContentIdOf(text);

  app::UsedFileNames used;
  const std::string name = app::CleanFileName(app::StoredUid(marker));
  const std::string first = app::AttachmentFileName(name, used);
  const std::string second = app::AttachmentFileName(name, used);
  if (first == second || first.find('/') != std::string::npos || first == "." || first == "..")
    __builtin_trap();
  app::LowerText(text);
  app::LikeLiteral(text);
  return 0;
}
