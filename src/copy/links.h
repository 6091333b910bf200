// The names of one source file within a pass (HardLinks), internal to room copy: the first name
// that reached its destination is remembered, and every later name of that file is made a name
// of the first one's destination. Only files with more than one name are remembered.
#pragma once

#include <cstdint>

#include "copy/copy.h"

// What the first look at a source file found.
struct LinkLook {
  bool first = false;  // a file of several names met for the first time: remember it once done
  FILEID src{};
};

// For a source file of several names (rec.Links > 1): true when it is a later name of a file
// whose first name is done, and has been dealt with (linked, found linked, or failed, all
// reported); false when it goes on as any file, with *look telling whether it is to be
// remembered (RememberFirst) once its destination is up to date. exists and dst4: the
// destination name's query.
bool LaterName(const FileRecord& rec, const char* local, const char* dstPath, bool exists,
               const FILESTATUS4L& dst4, LinkLook* look);

// A read-only, hidden or system destination reset before it is replaced (copy.cpp). false:
// failed (reported).
bool ResetDst(const char* dstPath);

// The first name's destination is up to date: the later names are made names of it.
void RememberFirst(const LinkLook& look, const char* dstPath);
