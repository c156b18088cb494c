#pragma once
// The item classes of the containers group: region, advertising, news, multi-track and
// automatic file containers and the cartwall page item.
class IFactory;

void RegisterContainersClasses(IFactory* iFactory);
