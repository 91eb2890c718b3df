// Making what was written durable across a power cut. A write, a create, a rename and a removal
// stay in the system's cache until the disk has them: a kill of the process loses none of them, a
// power cut any. A file's flush makes its data durable (and nothing of its names); a folder's flush
// makes its entries durable (each name with the file it means), as Linux file systems promise it.
// On Windows a file's flush is FlushFileBuffers; a folder's is FlushFileBuffers on a handle of the
// folder, where the file system allows it (NTFS keeps its names in its own journal): a folder that
// cannot be flushed so is not an error there.
//
// Each call returns 0 or the Windows error code of the failure (on Linux errno translated). Never
// throws, never waits for a lock; a flush waits for the disk, as long as the disk takes.
#pragma once

#include <string>

namespace ZorvelUtilities {

// The data of the file at `path` (a regular file; anything else is 0, nothing to flush).
// kNoSuchFile (2) when there is none.
unsigned long FlushFileAt(const std::wstring& path) noexcept;

// The entries of the folder at `path`.
unsigned long FlushFolder(const std::wstring& path) noexcept;

// The entries of the folder that holds `path`.
unsigned long FlushFolderOf(const std::wstring& path) noexcept;

// Creates the folder and every missing parent, each made durable in its parent (the parent flushed
// after each one made), so that a name made later in `folder` has a durable way to it once
// `folder` itself is flushed. 0 when the folder exists (made now or before).
unsigned long CreateFoldersDurably(const std::wstring& folder) noexcept;

}  // namespace ZorvelUtilities
