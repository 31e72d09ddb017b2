/* The close and reap that end an engine run: the streams leave the record, the
   engine sees its input end and is waited for within the close bound, then reaped,
   and of its messages not yet delivered only one cut short is dropped; the same
   close and reap undo a start that failed. */
#include "engine.h"
#include "engineremote.h"
#include "zvproc.h"

/* Says how an engine that ended by itself ended, after the report of the broken
   stream that showed it, which names no cause. */
static void post_exit(t_object *x, int32_t child, zv_remote *remote)
{
    int code, sig;
    if (zvproc_exit_how(child, &code, &sig) < 0)
        return;
    if (remote)
        zv_remote_explain(remote, x, code, sig);
    else if (sig)
        object_post(x, "zv~: engine ended by signal %d", sig);
    else
        object_post(x, "zv~: engine exited with status %d", code);
}

int zv_tilde_close_and_reap(t_object *x, FILE *to, FILE *from, int32_t child, int explain,
                            zv_remote *remote)
{
    zvwatch watch; /* flushing into a pipe the engine no longer reads waits too */
    zvwatchdog_arm(&watch, child, ZVWATCHDOG_CLOSE);
    if (to)
        fclose(to);
    if (from)
        fclose(from);
    if (child > 0)
        zvproc_wait_exit(child);
    int overdue = zvwatchdog_disarm(&watch);
    if (child > 0)
        zvproc_release(child); /* whatever it left running ends with it */
    if (remote)
        zv_remote_finish(remote); /* ssh's last words, for its report */
    if (child > 0 && explain && !overdue)
        post_exit(x, child, remote);
    if (child > 0) {
        int status;
        zvproc_cwait(&status, (intptr_t)child, ZVPROC_WAIT_CHILD); /* it has ended: at once */
    }
    return overdue;
}

/* Every form of the close; quiet leaves an engine that had to be ended unreported,
   explain says how one that ended by itself ended. */
static void end_run(zv_tilde *x, int quiet, int explain)
{
    FILE *to = x->to_engine.exchange(NULL);
    FILE *from = x->from_engine.exchange(NULL);
    if (zv_tilde_close_and_reap((t_object *)x, to, from, x->child, explain, x->remote) && !quiet)
        zvwatchdog_report((t_object *)x);
    zv_tilde_keep_complete(x); /* what the engine sent whole is delivered */
    x->child = -1;
}

void zv_tilde_close(zv_tilde *x)
{
    end_run(x, 0, 0);
}

void zv_tilde_close_quiet(zv_tilde *x)
{
    end_run(x, 1, 0);
}

void zv_tilde_close_broken(zv_tilde *x)
{
    end_run(x, 1, 1);
}
