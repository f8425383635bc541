// Installing the interrupt handler: preconditions, the PCI command register,
// and failures reported as failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "framework/drm/irq/drm_vblank.h"
#include "host/pci.h"
#include "sim/host/machine.h"

namespace {

constexpr uint32_t GPU_IRQ = 10;
constexpr uint16_t INTX_DISABLE = 0x400;

// The hooks are plain function pointers with no context argument, so what they record lives at
// file scope and SetUp resets it for each test.
int preinstalls;
int postinstall_result;
uint32_t handled;

void preinstall(drm_device*) { ++preinstalls; }
int postinstall(drm_device*) { return postinstall_result; }
uint32_t handler(int irq, drm_device*)
{
    // Lowering the line here ends the request that the test raised. The result is 1 only for an
    // irq argument of 0.
    ++handled;
    sim::machine::current()->lower_irq(GPU_IRQ);
    return irq == 0;
}

class IrqInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        preinstalls = 0;
        postinstall_result = 0;
        handled = 0;
        driver.irq_handler = handler;
        driver.irq_preinstall = preinstall;
        driver.irq_postinstall = postinstall;
        driver.features = DRIVER_HAVE_IRQ;
        dev.driver = &driver;
        // A non-null pointer is enough here; the refusal test sets it to null to provoke -EINVAL.
        dev.dev_private = &driver;
        auto& fn = machine.add_pci_function(1, sim::make_devfn(0, 0));
        fn.set_ids(0x1002, 0x6779, 0x030000, 0);
        // 0x0407 is the low three enable bits plus INTX_DISABLE (0x400). A successful install must
        // clear just that one bit, which leaves 0x0007.
        fn.set(PCI_COMMAND, 0x0407);
        pdev.busnr = 1;
        pdev.devfn = sim::make_devfn(0, 0);
        dev.pdev = &pdev;
    }

    uint16_t command() { return static_cast<uint16_t>(machine.find_pci(1, pdev.devfn)->get(PCI_COMMAND)); }

    sim::machine machine;
    drm_driver driver{};
    drm_device dev{};
    pci_device pdev{};
};

TEST_F(IrqInstall, InstallsOnceAndEnablesTheLegacyLine)
{
    ASSERT_EQ(drm_irq_install(&dev, GPU_IRQ), 0);
    EXPECT_TRUE(dev.irq_enabled);
    EXPECT_EQ(dev.irq, int(GPU_IRQ));
    EXPECT_EQ(preinstalls, 1);
    EXPECT_EQ(command(), 0x0007);

    machine.raise_irq(GPU_IRQ);
    // Polls at most 50 times and stops as soon as the handler has run, so a lost interrupt fails
    // the check below instead of hanging.
    for (int i = 0; i < 50 && !handled; ++i)
        Delay(1);
    EXPECT_EQ(handled, 1u);

    // The second call must be refused before the preinstall hook runs, hence the unchanged count
    // of 1.
    EXPECT_EQ(drm_irq_install(&dev, GPU_IRQ), -EBUSY);
    EXPECT_EQ(preinstalls, 1);
}

TEST_F(IrqInstall, RefusesWithoutFeatureLineOrDevice)
{
    struct refusal {
        const char* name;
        uint32_t features;
        int irq;
        bool has_private;
    };
    constexpr refusal cases[] = {
        {"no irq feature", DRIVER_GEM, int(GPU_IRQ), true},
        {"irq 0", DRIVER_HAVE_IRQ, 0, true},
        {"no device record", DRIVER_HAVE_IRQ, int(GPU_IRQ), false},
    };
    // Each row breaks one precondition and keeps the other two valid. One device serves all rows,
    // because a refused install leaves irq_enabled false and the line masked.
    for (const auto& c : cases) {
        driver.features = c.features;
        dev.dev_private = c.has_private ? &driver : nullptr;
        EXPECT_EQ(drm_irq_install(&dev, c.irq), -EINVAL) << c.name;
        EXPECT_FALSE(dev.irq_enabled) << c.name;
        EXPECT_EQ(command() & INTX_DISABLE, INTX_DISABLE) << c.name;
    }
}

// A line the host cannot attach leaves the device running without
// interrupts: reported, but not a failure of the install.
TEST_F(IrqInstall, RefusedAttachRunsWithoutInterrupts)
{
    EXPECT_EQ(drm_irq_install(&dev, 4096), 0);
    EXPECT_FALSE(dev.irq_enabled);
    EXPECT_NE(machine.board().find("DRM Error cannot attach IRQ 4096, running without interrupts\n"),
              std::string::npos);
    EXPECT_EQ(command() & INTX_DISABLE, INTX_DISABLE) << "the line stays masked";
}

TEST_F(IrqInstall, PostinstallFailureIsAFailure)
{
    postinstall_result = -ENOMEM;
    // The hook's own error code comes back unchanged, and irq_enabled must not stay set.
    EXPECT_EQ(drm_irq_install(&dev, GPU_IRQ), -ENOMEM);
    EXPECT_FALSE(dev.irq_enabled);
}

}  // namespace
