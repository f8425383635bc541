// Doorbell indices of the Sea Islands rings: one word each in the doorbell
// aperture that the device init maps.
#include "device/vazodu.h"
#include "host/lib/errno.h"

namespace {

bool doorbell_used(const vazodu_doorbell& db, uint32_t i)
{
    return db.used[i / 32] & (1u << (i % 32));
}

}  // namespace

int vazodu_doorbell_get(vazodu_device* rdev, uint32_t* doorbell)
{
    vazodu_doorbell& db = rdev->doorbell;
    for (uint32_t i = 0; i < db.num_doorbells; i++) {
        if (!doorbell_used(db, i)) {
            db.used[i / 32] |= 1u << (i % 32);
            *doorbell = i;
            return 0;
        }
    }
    return -EINVAL;
}

void vazodu_doorbell_free(vazodu_device* rdev, uint32_t doorbell)
{
    vazodu_doorbell& db = rdev->doorbell;
    if (doorbell < db.num_doorbells)
        db.used[doorbell / 32] &= ~(1u << (doorbell % 32));
}

// What of the aperture lies beyond the driver's own doorbells.
void vazodu_doorbell_get_spare_range(vazodu_device* rdev, uint32_t* aperture_ptr, uint32_t* aperture_size,
                                     uint32_t* start_offset)
{
    const vazodu_doorbell& db = rdev->doorbell;
    if (uint64_t(db.num_doorbells) * 4 < db.size) {
        *aperture_ptr = db.base;
        *aperture_size = db.size;
        *start_offset = db.num_doorbells * 4;
    } else {
        *aperture_ptr = 0;
        *aperture_size = 0;
        *start_offset = 0;
    }
}
