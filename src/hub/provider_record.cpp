/*
 * Releases the provider first, then frees the record that names it.
 */
#include "hub/provider_record.h"

#include "hub/foreign_ref.h"

namespace pagebridge::hub
{

void ProviderRecord::Retire()
{
    ForeignRef<InterfaceTable>(provider).Reset();
    delete this;
}

}  // namespace pagebridge::hub
