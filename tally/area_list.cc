#include "tally/area_list.h"

#include "tally/output.h"
#include "tally/tally.h"
#include "tally/text_file.h"

AreaNode* read_area_list(const char* name) {
  TextFile* file = TextFile::open(name);
  if (!file) {
    errors << "Unable to open " << name << eol;
    return nullptr;
  }
  char* line = new char[kLineBuffer];
  AreaNode* head = nullptr;
  while (file->read_piece(line) >= 0) {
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
