#include "framework/drm/i2c/i2c_core.h"

#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/string.h"
#include "host/log.h"
#include "platform/core.h"

int i2c_transfer(i2c_adapter* adap, i2c_msg* msgs, int num)
{
    if (!adap->algo || !adap->algo->master_xfer) {
        print_log("I2C level transfers not supported\n");
        return -EOPNOTSUPP;
    }
    // The driver thread may be the caller, so the timeout reads the host's
    // tick counter rather than the copy the thread refreshes between passes.
    const uint32_t start = GetTimerTicks();
    if (adap->retries < 0)
        return 0;
    for (int32_t attempt = 0; attempt <= adap->retries; ++attempt) {
        const int ret = adap->algo->master_xfer(adap, msgs, num);
        if (ret != -EAGAIN)
            return ret;
        if (GetTimerTicks() - start > adap->timeout)
            return -EAGAIN;
        Delay(1);
    }
    return -EAGAIN;
}

i2c_client* i2c_new_client(i2c_adapter* adap, const i2c_board_info* info)
{
    auto* client = kzalloc_record<i2c_client>();
    if (!client)
        return nullptr;
    client->adapter = adap;
    client->flags = info->flags;
    client->addr = info->addr;
    client->platform_data = info->platform_data;
    // The type need not be terminated within its 20 characters.
    size_t n = 0;
    while (n < I2C_CLIENT_NAME_SIZE - 1 && info->type[n])
        ++n;
    memcpy(client->name, info->type, n);
    return client;
}
