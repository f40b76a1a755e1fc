#include "hub/provider_record.h"

#include "base/guard.h"

namespace pagebridge::hub
{

void ProviderRecord::Retire()
{
    if (IsLive(provider))
    {
        InterfaceTable* const counted = provider;
        GuardedVoid([counted] { counted->Release(); });
    }
    delete this;
}

}  // namespace pagebridge::hub
