// GEM handle create, lookup and close on the one client.
#include <benchmark/benchmark.h>

#include <vector>

#include "framework/drm/core/drm_device.h"
#include "framework/drm/gem/drm_gem.h"
#include "sim/host/machine.h"

namespace {

// Times one round of handle create, lookup and close against a table that already holds a chosen
// number of open handles. The objects live in a vector in the benchmark, so the driver's free hook
// does nothing and their memory goes with the vector.
void no_free(drm_gem_object*) {}

void BM_GemHandleCreateLookupClose(benchmark::State& st)
{
    sim::machine m;
    drm_driver driver{};
    driver.features = DRIVER_GEM;
    driver.gem_free_object = no_free;
    drm_device* dev = &drm_static_device;
    drm_fill_in_dev(dev, nullptr, &driver);
    drm_file_init(&drm_static_file);
    // Some handles stay open so that lookups and new handles meet a filled table.
    const uint32_t resident = static_cast<uint32_t>(st.range(0));
    // One more than the resident count: with 1000, indices 0 to 999 stay open and index 1000 is
    // the loop's; with 0 the loop still has its object.
    std::vector<drm_gem_object> objects(resident + 1);
    for (auto& o : objects)
        drm_gem_private_object_init(dev, &o, 4096);
    for (uint32_t i = 0; i < resident; ++i) {
        uint32_t h;
        drm_gem_handle_create(&drm_static_file, &objects[i], &h);
    }
    drm_gem_object* obj = &objects[resident];
    for (auto _ : st) {
        uint32_t handle = 0;
        drm_gem_handle_create(&drm_static_file, obj, &handle);
        drm_gem_object* found = drm_gem_object_lookup(dev, &drm_static_file, handle);
        benchmark::DoNotOptimize(found);
        drm_gem_object_unreference_unlocked(found);
        // Closing the handle each round keeps the table at its resident size.
        drm_gem_handle_delete(&drm_static_file, handle);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_GemHandleCreateLookupClose)->Arg(0)->Arg(1000);

}  // namespace
