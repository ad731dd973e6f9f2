#include "BackgroundWork.h"

namespace BackgroundWork {

QThreadPool& pool()
{
    static QThreadPool* threads = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(64);
        // A model server child ends with the thread that started it: keep threads while children may run.
        created->setExpiryTimeout(-1);
        return created;
    }();
    return *threads;
}

} // namespace BackgroundWork
