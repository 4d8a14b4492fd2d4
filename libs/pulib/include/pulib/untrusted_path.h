#pragma once
// Joining a path that comes from outside onto a folder of ours.
//
// Every relative path that the system did not build itself (a file name in a data file, an archive entry,
// a server answer, the file name of a URL, an entry of a keep list) is joined onto its base folder through
// JoinUntrustedPath, never by concatenation. Both functions come in a narrow (UTF-8) and a wide form with
// the same rules; they keep no state and may run on any thread.
//
// NormalizeUntrustedRelativePath(relative, out) -> bool, a check of the text alone:
//   - every "\" becomes "/"; empty components ("a//b", a trailing "/") and "." components are dropped;
//   - refused (false, out unchanged): an empty text, or one with no component left ("." or "/"-only texts
//     are absolute anyway); a NUL or any other control character (U+0000 to U+001F, U+007F); a leading "/"
//     or "\" (absolute or UNC); a drive prefix, an ASCII letter followed by ":" ("C:\x", "c:x"); any ".."
//     component, wherever it stands ("a/../b" too); in the wide form, a value that is not a Unicode scalar
//     value (surrogates, above U+10FFFF);
//   - on success out holds the components joined by "/", without a leading or trailing "/" ("a\b\.\c" gives
//     "a/b/c"). The result is safe to use as a key (file lists, keep lists) and to join onto a base.
//
// JoinUntrustedPath(base, relative, out) -> bool:
//   - NormalizeUntrustedRelativePath of relative; its refusals hold. An empty base is refused too;
//   - then out = base + "/" + the clean relative path, with exactly one "/" between them, when the path
//     stays inside the base on the file system: starting at the base's real location, every component that
//     exists is examined without following it, and a symbolic link is followed by reading it (absolute and
//     relative targets, links to links, at most 40), dangling links included. The path is refused when the
//     location so reached lies outside the base, or when a component cannot be examined (for instance no
//     permission). Components that do not exist yet are taken as they stand, so a path may name a file or
//     folders still to be created;
//   - out is the joined path as written, not the resolved one, and is left unchanged on refusal.
//
// The file-system check holds at the moment of the call: a process that can write inside the base can
// still put a link there afterwards. Bases are folders this system owns, not writable by other users.

#include <string>

namespace PULIB {

bool NormalizeUntrustedRelativePath(const std::string& relative, std::string& out);
bool NormalizeUntrustedRelativePath(const std::wstring& relative, std::wstring& out);

bool JoinUntrustedPath(const std::string& base, const std::string& relative, std::string& out);
bool JoinUntrustedPath(const std::wstring& base, const std::wstring& relative, std::wstring& out);
// A UTF-8 relative path (a record of a file list) onto a wide base: the text is checked whole, a NUL
// included, before it is converted.
bool JoinUntrustedPath(const std::wstring& base, const std::string& relative, std::wstring& out);

}  // namespace PULIB
