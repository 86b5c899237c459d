// The network object of the extension module: a network with the
// attribute set it is built over.
#pragma once

#include <memory>
#include <string>

#include "modelkit/owners.h"
#include "netkit/netfile.h"
#include "netkit/network.h"

namespace mkpy {

struct SetHolder {
    AttSetPtr set;
};

// A network with the attribute set it is built over (shared by the networks
// fitted from it).
struct PyNetwork {
    std::shared_ptr<SetHolder> set;
    NetworkPtr net;
    std::string source; // the file it was read from, or empty

    Network* get() const { return net.get(); }
};

} // namespace mkpy
