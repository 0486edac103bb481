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

// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view wide);

// The system's text for an error code (GetLastError, WSAGetLastError) as one
// line of UTF-8: line breaks inside it become blanks and trailing blanks are
// removed. Falls back to "error <code>" when the system has no text for it.
std::string systemMessage(DWORD code);

}  // namespace platform
