#pragma once

#include "platform/adapters.h"

namespace platform {

// The network adapters through WMI ("SELECT * FROM Win32_NetworkAdapter" in
// ROOT\CIMV2), in WMI's order.
class Win32Adapters final : public Adapters
{
public:
    AdapterEnumeration enumerate() const override;
};

} // namespace platform
