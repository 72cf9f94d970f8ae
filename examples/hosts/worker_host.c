/* A host with a worker thread. Every call into the library is made on one thread, the
 * host thread: a worker that wants a chunk run hands it to that thread through a queue
 * and waits for the answer. The queue's lock guards the queue alone, never a call into
 * the library: a callback calls back into the library on the same thread, and a lock
 * around every call would wait for itself there. Prints what each thread sees; exits 1
 * when something is not as shown. */
#include <quorvale/quorvale.h>

#include <pthread.h>
#include <stdio.h>

static int errors = 0;
/* No game owns this VM, so it lives until the process ends: the host keeps its state
 * reachable for as long. */
static lua_State* vm = NULL;

static void OnLog(lua_State* L, int32_t level, const char* message, const char* trace)
{
    (void)L;
    (void)trace;
    if (level >= 2)
        ++errors;
    printf("[host thread] %s%s\n", level == 0 ? "print: " : level == 1 ? "warning: " : "error: ",
           message ? message : "");
}

/* What a worker asks of the host thread: a chunk to run, and its number result, filled in
 * by the host thread before it marks the request done. */
typedef struct Request
{
    const char* source;
    int32_t result;
    int done;
    struct Request* next;
} Request;

static pthread_mutex_t queueLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t queueChanged = PTHREAD_COND_INITIALIZER;
static Request* queueHead = NULL;
static Request** queueTail = &queueHead;
static int workerFinished = 0;

/* On a worker: queues the request for the host thread and waits until it is answered.
 * The worker itself never calls into the library. */
static int32_t AskHostThread(const char* source)
{
    Request request = {source, 0, 0, NULL};
    pthread_mutex_lock(&queueLock);
    *queueTail = &request;
    queueTail = &request.next;
    pthread_cond_broadcast(&queueChanged);
    while (!request.done)
        pthread_cond_wait(&queueChanged, &queueLock);
    pthread_mutex_unlock(&queueLock);
    return request.result;
}

static void* Worker(void* unused)
{
    (void)unused;
    const char* sources[] = {"print('asked by the worker') return 6 * 7", "return #'quorvale'"};
    for (int i = 0; i < 2; ++i)
    {
        int32_t result = AskHostThread(sources[i]);
        pthread_mutex_lock(&queueLock);
        printf("[worker] the host thread answered %d\n", (int)result);
        pthread_mutex_unlock(&queueLock);
    }
    pthread_mutex_lock(&queueLock);
    workerFinished = 1;
    pthread_cond_broadcast(&queueChanged);
    pthread_mutex_unlock(&queueLock);
    return NULL;
}

/* On the host thread: the next request, or null once the worker has finished and
 * nothing is left. */
static Request* NextRequest(void)
{
    pthread_mutex_lock(&queueLock);
    while (queueHead == NULL && !workerFinished)
        pthread_cond_wait(&queueChanged, &queueLock);
    Request* request = queueHead;
    if (request != NULL)
    {
        queueHead = request->next;
        if (queueHead == NULL)
            queueTail = &queueHead;
    }
    pthread_mutex_unlock(&queueLock);
    return request;
}

int main(void)
{
    QvVMOptions options = {OnLog, NULL, 0};
    vm = qv_Lua_CreateVM(&options);
    if (vm == NULL)
        return 1;
    pthread_t worker;
    if (pthread_create(&worker, NULL, Worker, NULL) != 0)
        return 1;

    /* The host thread's loop: it runs what the worker hands it, then answers. */
    int handled = 0;
    for (Request* request; (request = NextRequest()) != NULL; ++handled)
    {
        QvByteCode* code = qv_Lua_Compile(request->source);
        int32_t ran = qv_Lua_Run(vm, code, 1);
        qv_Lua_FreeByteCode(code);
        int32_t result = ran ? qv_Lua_ToInteger(vm, -1) : 0;
        if (ran)
            qv_Lua_Pop(vm, 1);
        pthread_mutex_lock(&queueLock);
        printf("[host thread] ran the worker's chunk: %d\n", (int)result);
        request->result = result;
        request->done = 1;
        pthread_cond_broadcast(&queueChanged);
        pthread_mutex_unlock(&queueLock);
    }
    pthread_join(worker, NULL);
    printf("[host thread] ran %d requests, %d errors logged, stack back to %d value\n", handled, errors,
           (int)qv_Lua_GetTop(vm));
    return handled == 2 && errors == 0 && qv_Lua_GetTop(vm) == 1 ? 0 : 1;
}
