#pragma once
// The component base: an owner and a name. The owner keeps its components
// alive (by value or unique_ptr); the base only remembers who it is.
#include "platform/text.h"

namespace qv {

class TComponent {
  public:
    explicit TComponent(TComponent* owner) : Owner(owner) {}
    virtual ~TComponent() = default;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* const Owner;
    UString Name;
};

} // namespace qv
