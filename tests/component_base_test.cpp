// The component base: defaults, seek flag mapping and the nesting of the floating-point
// exception masking.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <thread>

#include "components/FFBaseComponent.h"
#include "runtime/LibEntries.h"
#include "runtime/MainThread.h"

using namespace vexmo;

namespace {

// This program starts with the division-by-zero trap unmasked: the function below runs
// from .preinit_array, before any shared library (the component library included) is
// initialised, so the component library takes this as its start-up mask.
constexpr int StartupTraps = FE_DIVBYZERO;

void UnmaskAtStartup(int, char**, char**) { feenableexcept(StartupTraps); }
// The section holds function pointers, which the C library calls with argc, argv and the
// environment. Nothing refers to this pointer, so "used" keeps the compiler from dropping it.
__attribute__((section(".preinit_array"), used)) void (*const PreinitUnmask)(int, char**,
                                                                            char**) =
    &UnmaskAtStartup;

class TTestComponent : public TFFBaseComponent {
public:
    using TFFBaseComponent::TFFBaseComponent;
    std::string ClassName() const override { return "TTestComponent"; }
};

class FPUMaskTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    // The nesting count is shared by the whole process, so it is unwound before and after each
    // test. The mask is set after the loop because the outermost restore changes it too, and it is
    // cleared first because feenableexcept only adds traps.
    static void Reset() {
        while (TFFBaseComponent::FPUExceptionsDisabled())
            TFFBaseComponent::RestoreFPUExceptions();
        fedisableexcept(FE_ALL_EXCEPT);
        feenableexcept(StartupTraps);
    }
};

} // namespace

TEST(ComponentBase, NewComponentHasItsDefaults) {
    TTestComponent owner;
    TTestComponent c(&owner);
    EXPECT_EQ(c.Version(), "10.1");
    EXPECT_EQ(c.ReadTimeout(), 30000);
    EXPECT_EQ(c.WriteTimeout(), 30000);
    EXPECT_EQ(c.About(), "");
    EXPECT_EQ(c.Owner(), &owner);
}

// Negative and zero values come back as they were set, neither rejected nor replaced by the
// default of 30000.
TEST(ComponentBase, TimeoutsAreStoredWithoutRangeCheck) {
    TTestComponent c;
    c.SetReadTimeout(-1);
    c.SetWriteTimeout(0);
    EXPECT_EQ(c.ReadTimeout(), -1);
    EXPECT_EQ(c.WriteTimeout(), 0);
}

TEST(ComponentBase, FirstComponentMarksTheMainThread) {
    TTestComponent c;
    EXPECT_TRUE(IsMainThread());
    // Starts as true so that the test passes only if the thread really stored false; the join
    // makes that value visible before it is checked.
    bool otherIsMain = true;
    std::thread([&] { otherIsMain = IsMainThread(); }).join();
    EXPECT_FALSE(otherIsMain);
}

TEST(ComponentBase, SeekFlagsMapToTheLibraryFlags) {
    const struct {
        TSeekFlags flags;
        int expected;
    } cases[] = {
        {{}, 0},
        {{sfBackward}, AVSEEK_FLAG_BACKWARD},
        {{sfByte}, AVSEEK_FLAG_BYTE},
        {{sfAny}, AVSEEK_FLAG_ANY},
        {{sfFrame}, AVSEEK_FLAG_FRAME},
        {{sfBackward, sfAny}, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY},
        {{sfBackward, sfByte, sfAny, sfFrame},
         AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE | AVSEEK_FLAG_ANY | AVSEEK_FLAG_FRAME},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SeekFlagsToAV(c.flags), c.expected);
}

// Checks the premise of the tests below: the trap is on and no Disable is pending.
TEST_F(FPUMaskTest, ProgramStartedWithTheTrapUnmasked) {
    ASSERT_EQ(fegetexcept(), StartupTraps);
    EXPECT_FALSE(TFFBaseComponent::FPUExceptionsDisabled());
}

TEST_F(FPUMaskTest, RestoreWithoutDisableChangesNothing) {
    // The extra trap tells "nothing changed" from "start-up mask applied": an unmatched Restore
    // that set the mask would lose FE_OVERFLOW.
    feenableexcept(FE_OVERFLOW);
    TFFBaseComponent::RestoreFPUExceptions();
    EXPECT_EQ(fegetexcept(), StartupTraps | FE_OVERFLOW);
    EXPECT_FALSE(TFFBaseComponent::FPUExceptionsDisabled());
    // The counter did not go below zero: one Disable is matched by one Restore.
    TFFBaseComponent::DisableFPUExceptions();
    TFFBaseComponent::RestoreFPUExceptions();
    EXPECT_FALSE(TFFBaseComponent::FPUExceptionsDisabled());
}

TEST_F(FPUMaskTest, NestedCallsRestoreTheStartupMaskOnlyAtTheOutermostRestore) {
    // These traps differ from the start-up mask, so the final check can tell which of the two
    // masks is brought back.
    feenableexcept(FE_OVERFLOW | FE_INVALID);
    TFFBaseComponent::DisableFPUExceptions();
    EXPECT_EQ(fegetexcept(), 0);
    EXPECT_TRUE(TFFBaseComponent::FPUExceptionsDisabled());

    TFFBaseComponent::DisableFPUExceptions();
    // Takes the depth from 2 to 1, so all traps must stay masked.
    TFFBaseComponent::RestoreFPUExceptions();
    EXPECT_EQ(fegetexcept(), 0);
    EXPECT_TRUE(TFFBaseComponent::FPUExceptionsDisabled());

    // The outermost restore brings back the start-up mask, not the one before Disable.
    TFFBaseComponent::RestoreFPUExceptions();
    EXPECT_EQ(fegetexcept(), StartupTraps);
    EXPECT_FALSE(TFFBaseComponent::FPUExceptionsDisabled());
}

TEST_F(FPUMaskTest, DivisionByZeroGivesInfinityWhileMasked) {
    TFFBaseComponent::DisableFPUExceptions();
    // volatile keeps the compiler from working out the quotient in advance; the division has to
    // run while the traps are masked. With the start-up trap active it would raise SIGFPE and end
    // the program.
    volatile double zero = 0.0;
    const double r = 1.0 / zero;
    EXPECT_TRUE(std::isinf(r));
    TFFBaseComponent::RestoreFPUExceptions();
}
