// XMP packets are checked by expat, a conforming XML parser, before one is stored: a
// packet that readers cannot parse would hide every XMP property of the file. Builds
// without expat (the mingw cross build: Debian has no expat for it) read and export
// packets but store none.
#include <string>

#include "kestrix/media/avi_tags.h"
#include "kestrix/media/error.h"

#if defined(KESTRIX_HAVE_EXPAT)
#include <expat.h>

#include <memory>
#endif

namespace kestrix::media {

#if defined(KESTRIX_HAVE_EXPAT)

namespace {

// Namespace URI and local name as expat joins them with kNameSeparator.
constexpr char kNameSeparator = ' ';
constexpr const char* kXmpMeta = "adobe:ns:meta/ xmpmeta";
constexpr const char* kRdfRoot = "http://www.w3.org/1999/02/22-rdf-syntax-ns# RDF";

struct Root {
  bool seen = false;
  std::string name;
};

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char**) {
  Root& root = *static_cast<Root*>(data);
  if (root.seen) return;
  root.seen = true;
  root.name = name;
}

struct ParserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

}  // namespace

bool CanCheckXmp() { return true; }

void CheckXmp(const std::string& packet) {
  if (packet.size() > kMaxXmpBytes)
    throw Error(ErrorKind::kArgument,
                "XMP packet: at most " + std::to_string(kMaxXmpBytes) + " bytes, got " + std::to_string(packet.size()));
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreateNS(nullptr, kNameSeparator));
  if (!parser) throw std::bad_alloc();
  Root root;
  XML_SetUserData(parser.get(), &root);
  XML_SetStartElementHandler(parser.get(), OnStart);
  if (XML_Parse(parser.get(), packet.data(), int(packet.size()), XML_TRUE) != XML_STATUS_OK) {
    const XML_Parser p = parser.get();
    throw Error(ErrorKind::kArgument,
                "XMP packet: not well-formed XML at line " + std::to_string(XML_GetCurrentLineNumber(p)) + ", column " +
                    std::to_string(XML_GetCurrentColumnNumber(p) + 1) + ": " + XML_ErrorString(XML_GetErrorCode(p)));
  }
  if (root.name != kXmpMeta && root.name != kRdfRoot)
    throw Error(ErrorKind::kArgument,
                "XMP packet: the document element is \"" + root.name + "\", not x:xmpmeta or rdf:RDF");
}

#else

bool CanCheckXmp() { return false; }

void CheckXmp(const std::string&) {
  throw Error(ErrorKind::kFormat,
              "XMP packet: this build has no XML parser to check it with, so it stores none (reading works)");
}

#endif

}  // namespace kestrix::media
