// The byte values of every identifier the library offers, calls or is called with.
#pragma once

#include <windows.h>

#include "pagebridge/platform.h"

namespace pagebridge
{

// {4A696DE3-0329-437D-A868-746466CBAA42}: the host's PluginControlService.
inline constexpr GUID PluginControlServiceId = {
    0x4a696de3, 0x0329, 0x437d, {0xa8, 0x68, 0x74, 0x64, 0x66, 0xcb, 0xaa, 0x42}};

// {DB030990-3177-4B6D-A42B-22DD93A74DAD}: the host's HostCommandService.
inline constexpr GUID HostCommandServiceId = {
    0xdb030990, 0x3177, 0x4b6d, {0xa4, 0x2b, 0x22, 0xdd, 0x93, 0xa7, 0x4d, 0xad}};

// {E448F344-5995-4EAB-A936-E287E7E594FD}: the host's PageService (looked up with a context value).
inline constexpr GUID PageServiceId = {
    0xe448f344, 0x5995, 0x4eab, {0xa9, 0x36, 0xe2, 0x87, 0xe7, 0xe5, 0x94, 0xfd}};

// {1D52BD92-89D7-4509-92CD-A3E3C03088D0}: the host's ThresholdService (looked up with a context value).
inline constexpr GUID ThresholdServiceId = {
    0x1d52bd92, 0x89d7, 0x4509, {0x92, 0xcd, 0xa3, 0xe3, 0xc0, 0x30, 0x88, 0xd0}};

// {9DE27085-D954-46F8-B2A8-70B76858C90E}: the host's TextService.
inline constexpr GUID TextServiceId = {
    0x9de27085, 0xd954, 0x46f8, {0xb2, 0xa8, 0x70, 0xb7, 0x68, 0x58, 0xc9, 0x0e}};

// {F800EEF0-D8F8-4A31-B400-23B20C09922E}: the host's RequestService.
inline constexpr GUID RequestServiceId = {
    0xf800eef0, 0xd8f8, 0x4a31, {0xb4, 0x00, 0x23, 0xb2, 0x0c, 0x09, 0x92, 0x2e}};

// {DB46AC09-AAED-4D6E-BE0E-48CBCD474021}: this plug-in module, as IsBlocked and GetModuleId know it.
inline constexpr GUID ModuleId = {
    0xdb46ac09, 0xaaed, 0x4d6e, {0xbe, 0x0e, 0x48, 0xcb, 0xcd, 0x47, 0x40, 0x21}};

// {D03F2D34-5038-4825-98A1-1DDF56849242}: PluginInterface, the module's interface for the host.
inline constexpr GUID PluginInterfaceId = {
    0xd03f2d34, 0x5038, 0x4825, {0x98, 0xa1, 0x1d, 0xdf, 0x56, 0x84, 0x92, 0x42}};

// {28250EA6-919B-4F6E-BE7A-8311763D854D}: EventSource, the subscriber keeping interface of an event provider.
inline constexpr GUID EventSourceId = {
    0x28250ea6, 0x919b, 0x4f6e, {0xbe, 0x7a, 0x83, 0x11, 0x76, 0x3d, 0x85, 0x4d}};

}  // namespace pagebridge
