// Entry points of the fuzz targets: one per reader of outside input. Each
// takes one input, must never crash, leak or trip a sanitizer, and returns 0.
// The libFuzzer targets and the regression test call the same functions, so
// an input that once failed keeps being checked in the normal test build.
#pragma once

#include <cstddef>
#include <cstdint>

// The characters a logger sends, as per-tick chunks with control actions
// (see FuzzLinkReceive.cpp), through the receive assembler, frame
// classification and the link engine's frame handling on a scripted port.
int FuzzLinkReceive(const uint8_t* data, size_t size);
// An Orvex data stream read back into a survey.
int FuzzOrvexStream(const uint8_t* data, size_t size);
// An SDF file loaded into the logger object's survey.
int FuzzSdfFile(const uint8_t* data, size_t size);
// An RSA key blob (first byte: public or private) taken apart.
int FuzzKeyBlob(const uint8_t* data, size_t size);
// A locked data file opened with the development private key; the first byte
// modulo 3 gives the form: 0 the file as it stands, 1 compressed bytes inside
// a valid envelope, 2 a stream compressed and locked as the program does.
int FuzzLockedFile(const uint8_t* data, size_t size);
// A settings file read by the program's keys, then written once.
int FuzzSettingsFile(const uint8_t* data, size_t size);
// The check controller fed with a logger's characters, as chunks with the
// user's actions (see FuzzControllerRig.h): connect, clock set, live
// readings, download, save, and the report at the end.
int FuzzController(const uint8_t* data, size_t size);
// The console's arguments, port overrides, device captions into the port
// list, and the text filters (the first byte picks which).
int FuzzConsoleText(const uint8_t* data, size_t size);
