// The set-up the fuzz targets share: no log lines (they cost more than the
// parse), every need of the modules answered by a sink that does nothing,
// and the crypto salt of a fixed identity. Done once per process.
#pragma once

void ath_fuzz_quiet();
