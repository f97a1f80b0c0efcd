#include "tally/area_list.h"

#include "tally/file_source.h"
#include "tally/output.h"
#include "tally/piece_reader.h"
#include "tally/tally.h"

AreaNode* read_area_list(const char* name) {
  FileSource* file = FileSource::open(name);
  if (!file) {
    errors << "Unable to open " << name << eol;
    return nullptr;
  }
  char* line = new char[kLineBuffer];
  AreaNode* head = nullptr;
  PieceReader pieces(*file);
  while (pieces.read_piece(line) >= 0) {
    // The first word of the piece names the area; the rest is ignored.
    char* word = line;
    while (*word && !is_word_byte(*word)) ++word;
    if (!*word) continue;
    char* end = word;
    while (is_word_byte(*end)) ++end;
    *end = '\0';
    head = add_entry(head, word, 0);
  }
  if (file->failed()) {
    // A list cut short by a failed read would count the wrong areas.
    errors << "Unable to read " << name << eol;
    release_list(head, false);
    head = nullptr;
  }
  delete[] line;
  delete file;
  return head;
}
