/*
 * Records the open volume's number and how it was chosen (first, last, a given number or unknown).
 * Init runs from the constructor and on each open of an existing file, and puts back unknown with
 * both numbers at -1.
 */
#pragma once
// Which volume of an archive is open; a single-file archive only has volume 0.
#include <cstdint>

namespace qv {

enum TZAVolumeNumberKind : uint8_t { vnkFirst, vnkLast, vnkCustom, vnkUnknown };

class TZAVolumeNumberInfo {
  public:
    TZAVolumeNumberInfo() { Init(); }
    void Init() {
        FVolumeKind = vnkUnknown;
        FVolumeNumber = -1;
        FLastVolumeNumber = -1;
    }

    bool FirstVolume() const { return FVolumeNumber == 0; }
    void SetFirstVolume(bool v) {
        if (v) {
            FVolumeNumber = 0;
            FVolumeKind = vnkFirst;
        }
    }
    // While the last number is unknown (-1), only the kind answers; otherwise the numbers are
    // compared, so last 3 and volume 3 give true.
    bool LastVolume() const {
        return FLastVolumeNumber == -1 ? FVolumeKind == vnkLast
                                       : FVolumeNumber == FLastVolumeNumber;
    }
    // Copies FLastVolumeNumber, so set that first or the volume number becomes -1.
    void SetLastVolume(bool v) {
        if (v) {
            FVolumeNumber = FLastVolumeNumber;
            FVolumeKind = vnkLast;
        }
    }
    int32_t VolumeNumber() const { return FVolumeNumber; }
    void SetVolumeNumber(int32_t v) {
        FVolumeKind = vnkCustom;
        FVolumeNumber = v;
    }
    int32_t LastVolumeNumber() const { return FLastVolumeNumber; }
    void SetLastVolumeNumber(int32_t v) { FLastVolumeNumber = v; }
    TZAVolumeNumberKind VolumeKind() const { return FVolumeKind; }

  private:
    TZAVolumeNumberKind FVolumeKind;
    int32_t FVolumeNumber;
    int32_t FLastVolumeNumber;
};

} // namespace qv
