// Helpers shared by the Windows implementations in this folder: conversion
// between UTF-8 and UTF-16, and the system's message for an error code.
// Only *_win32.cpp files include this header.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace platform {

// UTF-8 to UTF-16. Invalid UTF-8 sequences become U+FFFD.
std::wstring widen(std::string_view utf8);

// UTF-16 to UTF-8. An unpaired surrogate, which names of files and
// arguments may hold, is written as the three bytes UTF-8 would give its
// code point: not valid UTF-8, but widenPath turns it back into the same
// code unit (and widen into U+FFFD), so no name turns into another.
std::string narrow(std::wstring_view wide);

// A path for the wide-character file functions: the exact inverse of
// narrow, unpaired surrogates included. False for an empty path, a NUL byte
// or any other invalid UTF-8, which would otherwise name a different file.
bool widenPath(std::string_view utf8, std::wstring* wide);

// The wide form of a path about to be opened. False, with *err "open
// <path>: <message>", for a path holding a NUL byte (named up to it) or one
// that widenPath refuses.
bool widenPathToOpen(const std::string& path, std::wstring* wide, std::string* err);

// Opens an existing file for reading; others may go on writing, renaming
// or deleting it meanwhile. A reparse point is followed to its target, and
// a directory does not open. INVALID_HANDLE_VALUE on failure, with *err
// "open <path>: <message>".
HANDLE openForRead(const std::string& path, std::string* err);

// The system's text for an error code (GetLastError, WSAGetLastError) as one
// line of UTF-8 without insert sequences (oneLineMessage): "Bad EXE format
// for %1." reads "Bad EXE format for.". Falls back to "error <code>" when
// the system has no text for it.
std::string systemMessage(DWORD code);

}  // namespace platform
