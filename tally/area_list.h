// The area list given with -a: the only areas that take counts, apart from
// names met with a count of 0.
#ifndef MTALLY_TALLY_AREA_LIST_H_
#define MTALLY_TALLY_AREA_LIST_H_

struct AreaNode;

// Reads the area-list file NAME: one zero-count entry per distinct first
// word of a piece, in order of first appearance.  Null when the file cannot
// be opened or read (after a message) or names no area (silently).
AreaNode* read_area_list(const char* name);

#endif  // MTALLY_TALLY_AREA_LIST_H_
