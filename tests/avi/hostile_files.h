// Files that break the RIFF rules in the ways a hostile or damaged file does, with what
// the walk must make of each.
#ifndef KX_TESTS_AVI_HOSTILE_FILES_H
#define KX_TESTS_AVI_HOSTILE_FILES_H

#include <vector>

#include "riff_builder.h"

namespace kx::test {

// Assembles damaged or extreme files in memory and pairs them with what a chunk walk has to
// report. NestedLists and TinyChunks stress depth and count, while FormAround wraps raw bytes in a
// form whose size field may lie. WalkCases gathers the results in one table for a test to loop
// over, where `well_formed` decides whether writers must leave the bytes untouched.
inline Bytes NestedLists(int depth) {
  RiffBuilder riff;
  riff.Form("AVI ");
  // The lists stay open here; Build closes them innermost first, so the size field of a list
  // covers what is nested in it.
  for (int i = 0; i < depth; ++i) riff.List("nest");
  riff.Chunk("leaf", 2);
  return riff.Build();
}

inline Bytes TinyChunks(int count) {
  RiffBuilder riff;
  riff.Form("AVI ");
  for (int i = 0; i < count; ++i) riff.Chunk("tiny", 0);
  return riff.Build();
}

// A form around raw bytes, with the form's size field as given.
inline Bytes FormAround(const Bytes& body, uint32_t form_size) {
  return RiffBuilder().Header("RIFF", form_size).Raw32(Id("AVI ")).Raw(body).Build();
}

// The form type counts in the size field, hence the 4: a 12-byte body gives 16.
inline Bytes FormAround(const Bytes& body) { return FormAround(body, uint32_t(body.size() + 4)); }

struct WalkCase {
  const char* name;
  Bytes bytes;
  // The form itself is an entry: TinyChunks(5000) gives 5000 + 1, and NestedLists(50000) gives
  // form, lists and leaf, 50002.
  int32_t count;     // entries; -1: at least one
  bool well_formed;  // only checked when entries were found
};

inline std::vector<WalkCase> WalkCases() {
  const Bytes leaf = RiffBuilder().Chunk("leaf", 4).Build();
  // Sizes near the 32-bit limit matter because the 8-byte header is added to them: 0xFFFFFFFE + 8
  // wraps to 6 and would pass for a tiny list.
  return {
      {"zero bytes", {}, 0, false},
      {"no RIFF form", RiffBuilder().Chunk("JUNK", 20).Build(), 0, false},
      {"form header cut before the type", RiffBuilder().Header("RIFF", 100).Build(), 0, false},
      {"form size 0", RiffBuilder().Header("RIFF", 0).Raw32(Id("AVI ")).Build(), 0, false},
      {"form size odd", FormAround(leaf, 4 + 12 + 1), 2, false},
      {"form size 0xFFFFFFFF", FormAround(leaf, 0xFFFFFFFF), 2, false},
      {"form size past the end", FormAround(leaf, 4 + 12 + 100), 2, false},
      {"leaf size 0xFFFFFFFF", FormAround(RiffBuilder().Header("leaf", 0xFFFFFFFF).Raw(Bytes(8)).Build()), 2, false},
      {"leaf size past the form", FormAround(RiffBuilder().Header("leaf", 9).Raw(Bytes(4)).Build()), 2, false},
      {"list size that wraps 32 bits", FormAround(RiffBuilder().Header("LIST", 0xFFFFFFFE).Raw32(Id("abcd")).Build()), 2, false},
      {"list size below its type", FormAround(RiffBuilder().Header("LIST", 2).Raw(Bytes(4)).Build()), 1, false},
      {"movi list smaller than 4", FormAround(RiffBuilder().Header("LIST", 3).Raw32(Id("movi")).Build()), 1, false},
      {"remainder too small for a header", FormAround(Bytes(6)), 1, false},
      {"form nested in a list", FormAround(RiffBuilder().List("abcd").Form("AVI ").End().End().Build()), 2, false},
      {"form that is not AVI", RiffBuilder().Form("WAVE").Chunk("fmt ", 16).Build(), 2, true},
      {"empty list", FormAround(RiffBuilder().List("abcd").End().Build()), 2, true},
      {"size 0 leaf", FormAround(RiffBuilder().Chunk("zero", 0).Build()), 2, true},
      {"thousands of tiny chunks", TinyChunks(5000), 5001, true},
      {"lists nested 50000 deep", NestedLists(50000), 50002, true},
  };
}

}  // namespace kx::test

#endif
