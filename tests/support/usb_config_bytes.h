// A USB configuration descriptor given as raw bytes, split into the libusb records the UVC
// descriptor parser reads (interfaces grouped by consecutive interface number, alternate
// settings with their endpoints and class-specific extra bytes), the way libusb splits a
// configuration it reads from a device. Tolerant of any input: where libusb would refuse a
// configuration with a descriptor of impossible length, the bytes from there to the end stay
// class bytes of the interface they follow, so the UVC parser gets to see them. Used by unit
// tests and fuzz targets.
#pragma once
#include <libusb.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace ox2_test {

class usb_config_bytes {
public:
    usb_config_bytes(const uint8_t* data, size_t size) : bytes_(data, data + size) { split(); }
    explicit usb_config_bytes(const std::vector<uint8_t>& data) : usb_config_bytes(data.data(), data.size()) {}
    usb_config_bytes(const usb_config_bytes&) = delete;
    usb_config_bytes& operator=(const usb_config_bytes&) = delete;

    // Null when the bytes do not start with a configuration descriptor.
    libusb_config_descriptor* config() { return valid_ ? &config_ : nullptr; }

private:
    struct alt_setting {
        libusb_interface_descriptor descriptor{};
        std::vector<libusb_endpoint_descriptor> endpoints;
        size_t extra_begin = 0;
        size_t extra_end = 0;
    };
    struct interface_group {
        uint8_t number = 0;
        std::deque<alt_setting> alts;
    };

    static constexpr uint8_t TYPE_CONFIG = 2;
    static constexpr uint8_t TYPE_INTERFACE = 4;
    static constexpr uint8_t TYPE_ENDPOINT = 5;

    void split() {
        const uint8_t* d = bytes_.data();
        size_t size = bytes_.size();
        if (size < 9 || d[0] < 9 || d[1] != TYPE_CONFIG) return;
        config_.bLength = d[0];
        config_.bDescriptorType = d[1];
        config_.wTotalLength = static_cast<uint16_t>(d[2] | (d[3] << 8));
        config_.bConfigurationValue = d[5];
        config_.iConfiguration = d[6];
        config_.bmAttributes = d[7];
        config_.MaxPower = d[8];
        uint8_t announced = d[4];

        alt_setting* current = nullptr;
        bool extras_open = false;  // class bytes after an interface, before its first endpoint
        size_t position = d[0];
        while (size - position >= 2 && position < size) {
            size_t length = d[position];
            if (length < 2 || length > size - position) {
                if (current && extras_open) current->extra_end = size;
                break;
            }
            uint8_t type = d[position + 1];
            if (type == TYPE_INTERFACE && length >= 9) {
                current = add_alt_setting(d + position);
                current->extra_begin = current->extra_end = position + length;
                extras_open = true;
            } else if (type == TYPE_ENDPOINT && length >= 7 && current) {
                current->endpoints.push_back(endpoint_at(d + position));
                extras_open = false;
            } else if (current && extras_open) {
                current->extra_end = position + length;
            }
            position += length;
        }
        if (groups_.size() > announced) groups_.resize(announced);
        link();
        valid_ = true;
    }

    alt_setting* add_alt_setting(const uint8_t* d) {
        if (groups_.empty() || groups_.back().number != d[2]) {
            groups_.emplace_back();
            groups_.back().number = d[2];
        }
        alt_setting& alt = groups_.back().alts.emplace_back();
        libusb_interface_descriptor& desc = alt.descriptor;
        desc.bLength = d[0];
        desc.bDescriptorType = d[1];
        desc.bInterfaceNumber = d[2];
        desc.bAlternateSetting = d[3];
        desc.bNumEndpoints = d[4];
        desc.bInterfaceClass = d[5];
        desc.bInterfaceSubClass = d[6];
        desc.bInterfaceProtocol = d[7];
        desc.iInterface = d[8];
        return &alt;
    }

    static libusb_endpoint_descriptor endpoint_at(const uint8_t* d) {
        libusb_endpoint_descriptor ep{};
        ep.bLength = d[0];
        ep.bDescriptorType = d[1];
        ep.bEndpointAddress = d[2];
        ep.bmAttributes = d[3];
        ep.wMaxPacketSize = static_cast<uint16_t>(d[4] | (d[5] << 8));
        ep.bInterval = d[6];
        return ep;
    }

    // Points the libusb records at their storage once every group is complete.
    void link() {
        interfaces_.resize(groups_.size());
        alt_arrays_.resize(groups_.size());
        for (size_t g = 0; g < groups_.size(); ++g) {
            std::vector<libusb_interface_descriptor>& alts = alt_arrays_[g];
            for (alt_setting& alt : groups_[g].alts) {
                libusb_interface_descriptor desc = alt.descriptor;
                desc.bNumEndpoints = static_cast<uint8_t>(alt.endpoints.size());
                desc.endpoint = alt.endpoints.empty() ? nullptr : alt.endpoints.data();
                desc.extra = alt.extra_end > alt.extra_begin ? bytes_.data() + alt.extra_begin : nullptr;
                desc.extra_length = static_cast<int>(alt.extra_end - alt.extra_begin);
                alts.push_back(desc);
            }
            interfaces_[g].altsetting = alts.data();
            interfaces_[g].num_altsetting = static_cast<int>(alts.size());
        }
        config_.bNumInterfaces = static_cast<uint8_t>(interfaces_.size());
        config_.interface = interfaces_.empty() ? nullptr : interfaces_.data();
    }

    std::vector<uint8_t> bytes_;
    std::deque<interface_group> groups_;
    std::vector<libusb_interface> interfaces_;
    std::vector<std::vector<libusb_interface_descriptor>> alt_arrays_;
    libusb_config_descriptor config_{};
    bool valid_ = false;
};

}  // namespace ox2_test
