// What the hub's conformance host and its provider module (abi_provider.dll) share.
//
// The object model and the hub's two interfaces are declared here the way a module of another
// vendor would declare them: from the documented slot order and field layout only, without the
// SDK's headers, so that calls between these modules and pagebridge.dll check the DLL's binary
// interface rather than the header it was compiled with. Only the identifiers and the names of
// the exports come from the SDK: their values are the library's own choice.
//
// Two kinds of declaration:
// - HubSlots and EventSourceSlots are slot tables for callers: one interface's operations in slot
//   order, no bases. A real interface pointer is reinterpreted as one of them and called through,
//   since in the Microsoft ABI an interface's table pointer sits at its start and holds only its
//   own operations, in declaration order.
// - SignedObject, RefCounted, ObjectBase, InterfaceTable, EventSource and Service are classes to
//   implement objects with. The hub reaches their virtual bases itself (IsLive, AddRef, Release),
//   so they follow the layout rule: the interfaces derive virtually from SignedObject, then
//   RefCounted, then InterfaceTable.
#pragma once

#include <windows.h>

#include <cstdint>

#include "pagebridge/exports.h"
#include "pagebridge/ids.h"

namespace hubabi
{

// 'KIVO', first character in the most significant byte.
inline constexpr uint32_t kLiveSignature =
    (uint32_t{'K'} << 24) | (uint32_t{'I'} << 16) | (uint32_t{'V'} << 8) | uint32_t{'O'};
// The key of the object-directed notifications that means "no key".
inline constexpr uint32_t kNoKey = 0xFFFFFFFF;

class SignedObject
{
public:
    SignedObject(const SignedObject&) = delete;
    SignedObject& operator=(const SignedObject&) = delete;
    // Slot 0.
    virtual ~SignedObject()
    {
        signature = 0;
        live = 0;
    }

    LONG Count() const { return refCount; }

protected:
    SignedObject() = default;

    volatile LONG refCount = 0;
    volatile uint32_t signature = kLiveSignature;
    volatile uint8_t live = 1;

    friend bool IsLive(const SignedObject* object);
    friend class RefCounted;
};

inline bool IsLive(const SignedObject* object)
{
    return object != nullptr && object->live != 0 && object->signature == kLiveSignature;
}

// The fields of a SignedObject, for reading those of an object this module did not declare.
struct SignedObjectFields
{
    const void* table;
    volatile LONG refCount;
    volatile uint32_t signature;
    volatile uint8_t live;
};

class RefCounted : public virtual SignedObject
{
public:
    // Slots 0 and 1.
    virtual LONG AddRef() { return InterlockedIncrement(&refCount); }
    virtual LONG Release()
    {
        const LONG count = InterlockedDecrement(&refCount);
        if (count == 0)
        {
            delete this;
        }
        return count;
    }
};

class ObjectBase : public virtual SignedObject, public virtual RefCounted
{};

// A few interfaces per object, registered by constructors and only read afterwards.
class InterfaceTable : public ObjectBase
{
public:
    // Slot 0. E_FAIL leaves *out untouched.
    virtual HRESULT QueryInterface(GUID id, void** out)
    {
        for (const Entry& entry : interfaces)
        {
            if (entry.object != nullptr && IsEqualGUID(entry.id, id))
            {
                AddRef();
                *out = entry.object;
                return S_OK;
            }
        }
        return E_FAIL;
    }

protected:
    void RegisterInterface(const GUID& id, void* object)
    {
        for (Entry& entry : interfaces)
        {
            if (entry.object == nullptr)
            {
                entry = {id, object};
                return;
            }
        }
    }

private:
    struct Entry
    {
        GUID id;
        void* object;
    };
    Entry interfaces[4] = {};
};

// The position of one listener iteration: 8 bytes the caller holds and does not look into.
struct ListenerCursor
{
    void* first;
    void* second;
};
static_assert(sizeof(ListenerCursor) == 8, "a cursor is 8 bytes on x86");

// The EventSource interface for providers to implement. Slots 4 and 10 post, 5 and 11 send.
class EventSource : public virtual SignedObject, public virtual RefCounted, public virtual InterfaceTable
{
public:
    // 0 to 5: listeners and windows for all events.
    virtual HRESULT AddListener(InterfaceTable* listener) = 0;
    virtual HRESULT RemoveListener(InterfaceTable* listener) = 0;
    virtual HRESULT AddWindow(HWND window) = 0;
    virtual HRESULT RemoveWindow(HWND window) = 0;
    virtual HRESULT PostToWindows(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual HRESULT SendToWindows(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // 6 to 11: the same for one key.
    virtual HRESULT AddKeyedListener(InterfaceTable* listener, uint32_t key) = 0;
    virtual HRESULT RemoveKeyedListener(InterfaceTable* listener, uint32_t key) = 0;
    virtual HRESULT AddKeyedWindow(HWND window, uint32_t key) = 0;
    virtual HRESULT RemoveKeyedWindow(HWND window, uint32_t key) = 0;
    virtual HRESULT PostToKeyedWindows(UINT message, WPARAM wParam, LPARAM lParam, uint32_t key) = 0;
    virtual HRESULT SendToKeyedWindows(UINT message, WPARAM wParam, LPARAM lParam, uint32_t key) = 0;
    // 12 to 15: iteration; 16: Compact.
    virtual HRESULT BeginListeners(ListenerCursor* cursor) = 0;
    virtual HRESULT NextListener(ListenerCursor* cursor, InterfaceTable** listener) = 0;
    virtual HRESULT BeginKeyedListeners(ListenerCursor* cursor, uint32_t key) = 0;
    virtual HRESULT NextKeyedListener(ListenerCursor* cursor, InterfaceTable** listener, uint32_t key) = 0;
    virtual HRESULT Compact(void* entries) = 0;
};

// The provider module's service: what its providers answer for the id they register under.
class Service : public virtual SignedObject, public virtual RefCounted, public virtual InterfaceTable
{
public:
    // Slot 0: the provider's number, counted from 1 in its module.
    virtual uint32_t Serial() = 0;
};

// The EventHub interface as a caller sees it. Slots 18, 19 and 22 post, 20, 21 and 23 send.
class HubSlots
{
public:
    // 0 to 9: the registries.
    virtual HRESULT QueryService(GUID id, void** out) = 0;
    virtual HRESULT QueryKeyedService(GUID id, void** out, uint32_t key) = 0;
    virtual HRESULT RegisterServiceAndAdopt(GUID id, InterfaceTable* object) = 0;
    virtual HRESULT RegisterService(GUID id, InterfaceTable* object) = 0;
    virtual HRESULT RegisterKeyedService(GUID id, InterfaceTable* object, uint32_t key) = 0;
    virtual HRESULT FindService(GUID id, void** out) = 0;
    virtual HRESULT ReplaceService(GUID id, InterfaceTable* provider) = 0;
    virtual HRESULT ReplaceKeyedService(GUID id, InterfaceTable* provider, uint32_t key) = 0;
    virtual HRESULT UnregisterService(GUID id) = 0;
    virtual HRESULT UnregisterKeyedService(GUID id, uint32_t key) = 0;
    // 10 to 17: subscriptions.
    virtual HRESULT AddListener(GUID id, InterfaceTable* listener) = 0;
    virtual HRESULT AddKeyedListener(GUID id, InterfaceTable* listener, uint32_t key) = 0;
    virtual HRESULT RemoveListener(GUID id, InterfaceTable* listener) = 0;
    virtual HRESULT RemoveKeyedListener(GUID id, InterfaceTable* listener, uint32_t key) = 0;
    virtual HRESULT AddWindow(GUID id, HWND window) = 0;
    virtual HRESULT AddKeyedWindow(GUID id, HWND window, uint32_t key) = 0;
    virtual HRESULT RemoveWindow(GUID id, HWND window) = 0;
    virtual HRESULT RemoveKeyedWindow(GUID id, HWND window, uint32_t key) = 0;
    // 18 to 23: notifications.
    virtual HRESULT PostToWindows(GUID id, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual HRESULT PostToKeyedWindows(GUID id, UINT message, LPARAM lParam, uint32_t key, BOOL alsoAll) = 0;
    virtual HRESULT SendToWindows(GUID id, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual HRESULT SendToKeyedWindows(GUID id, UINT message, LPARAM lParam, uint32_t key, BOOL alsoAll) = 0;
    virtual HRESULT PostToObjectWindows(InterfaceTable* object, UINT message, WPARAM wParam, LPARAM lParam,
                                        uint32_t key, BOOL alsoAll) = 0;
    virtual HRESULT SendToObjectWindows(InterfaceTable* object, UINT message, WPARAM wParam, LPARAM lParam,
                                        uint32_t key, BOOL alsoAll) = 0;
};

// An EventSource as a caller sees it.
class EventSourceSlots
{
public:
    // 0 to 5: listeners and windows for all events.
    virtual HRESULT AddListener(InterfaceTable* listener) = 0;
    virtual HRESULT RemoveListener(InterfaceTable* listener) = 0;
    virtual HRESULT AddWindow(HWND window) = 0;
    virtual HRESULT RemoveWindow(HWND window) = 0;
    virtual HRESULT PostToWindows(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual HRESULT SendToWindows(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // 6 to 11: the same for one key.
    virtual HRESULT AddKeyedListener(InterfaceTable* listener, uint32_t key) = 0;
    virtual HRESULT RemoveKeyedListener(InterfaceTable* listener, uint32_t key) = 0;
    virtual HRESULT AddKeyedWindow(HWND window, uint32_t key) = 0;
    virtual HRESULT RemoveKeyedWindow(HWND window, uint32_t key) = 0;
    virtual HRESULT PostToKeyedWindows(UINT message, WPARAM wParam, LPARAM lParam, uint32_t key) = 0;
    virtual HRESULT SendToKeyedWindows(UINT message, WPARAM wParam, LPARAM lParam, uint32_t key) = 0;
    // 12 to 15: iteration; 16: Compact.
    virtual HRESULT BeginListeners(ListenerCursor* cursor) = 0;
    virtual HRESULT NextListener(ListenerCursor* cursor, InterfaceTable** listener) = 0;
    virtual HRESULT BeginKeyedListeners(ListenerCursor* cursor, uint32_t key) = 0;
    virtual HRESULT NextKeyedListener(ListenerCursor* cursor, InterfaceTable** listener, uint32_t key) = 0;
    virtual HRESULT Compact(void* entries) = 0;
};

// What a provider made by the module does; Create takes these as a bit set.
enum ProviderOptions : uint32_t
{
    kAnswersService = 1,      // answers QueryInterface for the id it was made for
    kAnswersEventSource = 2,  // answers QueryInterface(EventSourceId)
    kRecords = 4,             // keeps a journal of the calls it receives
    kFailsEveryCall = 8,      // its EventSource records each call and returns kSourceFailure, doing nothing
    kStandard = kAnswersService | kAnswersEventSource | kRecords,
};
inline constexpr HRESULT kSourceFailure = static_cast<HRESULT>(0x8007139F);  // ERROR_INVALID_STATE

// The provider module's exports, under these names.
//
// The journal has one line per call: "QueryInterface service" (the id the provider was made
// for), "QueryInterface EventSource", "QueryInterface other", then the EventSource operations by
// name with their arguments: subjects (listeners, windows) as @ and eight hex digits, messages
// as 0x and hex digits, wParam and lParam in decimal, and keys as "key N":
// "AddKeyedWindow @0001005A key 4", "PostToKeyedWindows 0x8101 9 6 key 9".
extern "C"
{
    // The module acquires its own count of the hub; *hub receives the pointer it got.
    typedef HRESULT(__cdecl* AttachFunction)(void** hub);
    // Gives the module's count of the hub back; the result is the number of its providers alive.
    typedef LONG(__cdecl* DetachFunction)(void);
    // A new provider with one count for the caller; *provider receives its query interface.
    typedef HRESULT(__cdecl* CreateFunction)(GUID service, uint32_t options, InterfaceTable** provider);
    // Copies the journal, lines ended by '\n', into buffer and forgets it; the result is its length.
    typedef uint32_t(__cdecl* TakeCallsFunction)(InterfaceTable* provider, char* buffer, uint32_t capacity);
    // What QueryInterface for the provider's service id answers from now on (S_OK: the service).
    typedef HRESULT(__cdecl* SetAnswerFunction)(InterfaceTable* provider, HRESULT answer);
    // Clears (FALSE) or restores (TRUE) the provider's signature and live flag.
    typedef HRESULT(__cdecl* SetLiveFunction)(InterfaceTable* provider, BOOL live);
    // The module registers the provider with the hub's RegisterServiceAndAdopt.
    typedef HRESULT(__cdecl* AdoptFunction)(GUID id, InterfaceTable* provider);
    // The module notifies through the hub: PostToKeyedWindows, or SendToKeyedWindows when send.
    typedef HRESULT(__cdecl* NotifyFunction)(GUID id, UINT message, LPARAM lParam, uint32_t key, BOOL alsoAll,
                                             BOOL send);
    // The provider walks its listeners for key (kNoKey: those for all events) with its own
    // iteration operations; the result is how many there were, at most capacity stored.
    typedef uint32_t(__cdecl* WalkFunction)(InterfaceTable* provider, uint32_t key,
                                            InterfaceTable** listeners, uint32_t capacity);
}

inline constexpr char kAttachName[] = "AbiProviderAttach";
inline constexpr char kDetachName[] = "AbiProviderDetach";
inline constexpr char kCreateName[] = "AbiProviderCreate";
inline constexpr char kTakeCallsName[] = "AbiProviderTakeCalls";
inline constexpr char kSetAnswerName[] = "AbiProviderSetAnswer";
inline constexpr char kSetLiveName[] = "AbiProviderSetLive";
inline constexpr char kAdoptName[] = "AbiProviderAdopt";
inline constexpr char kNotifyName[] = "AbiProviderNotify";
inline constexpr char kWalkName[] = "AbiProviderWalk";

}  // namespace hubabi
