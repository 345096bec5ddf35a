#include "shared/ioctl_records.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace pelm::vorl::ioctl {
namespace {

struct FitCase {
    uint32_t size;
    uint32_t buffer_bytes;
    bool fits;
};

class AsyncTransferFits : public testing::TestWithParam<FitCase> {};

TEST_P(AsyncTransferFits, DataAndHeaderMustFitTheBufferAsWholeQuadlets) {
    const FitCase& c = GetParam();
    EXPECT_EQ(async_transfer_fits(c.size, c.buffer_bytes), c.fits)
        << "size " << c.size << ", buffer " << c.buffer_bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, AsyncTransferFits,
    testing::Values(
        // A read of no data answers the header alone.
        FitCase{0, kAsyncTransferMinSize, true}, FitCase{0, kAsyncTransferHeaderSize, true},
        FitCase{4, 20, true}, FitCase{8, 24, true}, FitCase{8, 20, false}, FitCase{8, 23, false},
        FitCase{16, 0, false},
        // Data that is not whole quadlets would be swapped past its end.
        FitCase{3, 64, false}, FitCase{6, 64, false},
        // Sizes whose sum with the header wraps in 32 bits must not pass as small.
        FitCase{0xFFFFFFF0, 16, false}, FitCase{0xFFFFFFF0, 0xFFFFFFFF, false},
        FitCase{0xFFFFFFFC, 0xFFFFFFFF, false}, FitCase{0xFFFFFFEC, 0xFFFFFFFC, true}));

} // namespace
} // namespace pelm::vorl::ioctl
