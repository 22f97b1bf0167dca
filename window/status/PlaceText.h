#pragma once

#include <QString>

struct StoragePlace;

// Where the window's records live, as the operator reads it in the status
// and the tooltips: «Папка: /home/shop/records», or for a database
// «База: shop на server1 (пользователь kassa2)», «База: shop на этом
// компьютере (…)» for a server reached by its Unix socket.
QString placeText(const StoragePlace& place);
