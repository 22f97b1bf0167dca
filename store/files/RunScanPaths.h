#pragma once

#include "RunScanKernel.h"

// The scan of a run, one function per instruction set (RunScan.cpp picks).
void scanRunPortable(const char* data, std::size_t size, runscan::ScanOutput& out);
#if defined(__x86_64__)
void scanRunSse2(const char* data, std::size_t size, runscan::ScanOutput& out);
void scanRunAvx2(const char* data, std::size_t size, runscan::ScanOutput& out);
void scanRunAvx512(const char* data, std::size_t size, runscan::ScanOutput& out);
#endif
