// The hub host's cases, each defined in the file for what it tests; hub_abi_test.cpp lists them
// in the order they run, each in a process of its own.
#pragma once

namespace hubabi
{

// lifetime_test.cpp: the exports, the hub's count, unloading.
void ExportsHandOutOneLiveCountedHub();
void UnloadingFreesTheHub();

// registry_test.cpp: the registry slots.
void RegistrySlotsAnswerWithTheProvidersOwnInterface();

// failure_test.cpp: every slot's failures.
void FailuresGiveTheirResultsAndWriteNothing();

// router_test.cpp: subscriptions forwarded to a provider's EventSource.
void SubscriptionSlotsReachTheProvidersEventSource();
void SourceResultsArePassedOnOrIgnored();

// notifier_test.cpp: the delivery slots and the windows they reach.
void DeliverySlotsCallTheirEventSourceOperationsAndReachTheWindows();

// pending_test.cpp: subscriptions that wait for a provider, and their adoption.
void WaitingSubscriptionsMoveToTheProviderModuleInOrder();
void RefusedAdoptionStillMovesTheWaitingSubscriptions();
void WaitingSubscriptionsAreDroppedWithoutAnEventSource();

// concurrency_test.cpp: many threads on the exports at once.
void EightThreadsOnTheExportsLeaveEveryCountBalanced();

}  // namespace hubabi
