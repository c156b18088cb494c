#pragma once
// The item classes of the multiplexer group: plain, hook and automatic hook containers and the
// automatic hook container marker.
class IFactory;

void RegisterMuxClasses(IFactory* iFactory);
