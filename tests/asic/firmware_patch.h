// One entry of the driver's built-in firmware table changed for a test's
// length: another size or content, or hidden from the loader.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "firmware/builtin_firmware.h"

namespace evergreen_test {

inline builtin_firmware_entry* entry(const std::string& name)
{
    for (const builtin_firmware_entry& e : builtin_firmware_table) {
        if (name == e.name)
            return const_cast<builtin_firmware_entry*>(&e);
    }
    return nullptr;
}

// One entry of the driver's built-in table changed for the test's length
// and restored after it: an image of another size or content, or one the
// table does not hold. The table is read-only once the program is loaded.
class table_patch {
public:
    explicit table_patch(const char* name) : e_(entry(name)), saved_(e_ ? *e_ : builtin_firmware_entry{})
    {
        EXPECT_NE(e_, nullptr) << name;
        writable(true);
    }
    ~table_patch()
    {
        // Another patch of the same page may have closed it again.
        writable(true);
        if (e_)
            *e_ = saved_;
        writable(false);
    }
    table_patch(const table_patch&) = delete;
    table_patch& operator=(const table_patch&) = delete;

    void size(uint32_t bytes) { e_->size = bytes; }
    void hide() { e_->name = "vazodu/hidden.bin"; }
    void data_of(const char* other) { e_->data = entry(other)->data; }
    // Another name (the bytes stay where they were), or other bytes.
    void rename(const char* name) { e_->name = name; }
    void contents(const uint8_t* data, uint32_t bytes)
    {
        e_->data = data;
        e_->size = bytes;
    }

private:
    void writable(bool on)
    {
        if (!e_)
            return;
        const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        const uintptr_t at = reinterpret_cast<uintptr_t>(e_) & ~(page - 1);
        const uintptr_t end = reinterpret_cast<uintptr_t>(e_ + 1);
        ASSERT_EQ(mprotect(reinterpret_cast<void*>(at), end - at, on ? PROT_READ | PROT_WRITE : PROT_READ), 0);
    }

    builtin_firmware_entry* e_;
    builtin_firmware_entry saved_;
};

// The built-in new-format sets of BONAIRE and HAWAII hidden for the test's
// length: those chips then find only their legacy images.
class legacy_sets {
public:
    legacy_sets()
    {
        for (const char* chip : {"bonaire", "hawaii"}) {
            for (const char* kind : {"pfp", "me", "ce", "mec", "rlc", "sdma", "mc", "smc"}) {
                const std::string name = "vazodu/" + std::string(chip) + "_" + kind + ".bin";
                patches_.push_back(std::make_unique<table_patch>(name.c_str()));
                patches_.back()->hide();
            }
        }
    }

private:
    std::vector<std::unique_ptr<table_patch>> patches_;
};

// Every built-in image hidden for the test's length: the driver finds no
// firmware at all, as the image for real hardware built without a folder of
// real images.
class no_images {
public:
    no_images()
    {
        std::vector<std::string> names;
        for (const builtin_firmware_entry& e : builtin_firmware_table)
            names.emplace_back(e.name);
        for (const std::string& name : names) {
            patches_.push_back(std::make_unique<table_patch>(name.c_str()));
            patches_.back()->hide();
        }
    }

private:
    std::vector<std::unique_ptr<table_patch>> patches_;
};

}  // namespace evergreen_test
