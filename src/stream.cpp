/* Engine stream: the binary item routines, the reader of the engine's message
   sections, their delivery out of the message outlet, and the forwarding of the
   object's incoming messages to the engine. */
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "zv_tilde.h"
#include "zvcritical.h"
#include "zvio.h"
#include "zvwatchdog.h"
#include "zvwire.h"
#include "zvwire_syntax.h"

enum {
    ASCII_ROOM_FOR_ARG = 80, /* an argument is appended only while more bytes are free */
    ASCII_SYMBOL_SLACK = 20, /* a symbol must leave more than this many bytes free */
    SECTION_BATCH = 512,     /* atoms a section reader gathers before one append to pending */
    WORD_ATOMS = 16          /* atoms of one ASCII word tokenized in place; more take a buffer */
};

/* ---- binary items ------------------------------------------------------- */

void zv_tilde_putfloat(float f, FILE *fd)
{
    unsigned char item[ZVWIRE_FLOAT_ITEM_BYTES];
    item[0] = ZVWIRE_ITEM_FLOAT;
    memcpy(item + 1, &f, 4); /* native byte order */
    zv_fwrite(item, sizeof item, fd);
}

void zv_tilde_putsymbol(t_symbol *s, FILE *fd)
{
    zv_putc(ZVWIRE_ITEM_SYMBOL, fd);
    zv_fwrite(s->s_name, strlen(s->s_name) + 1, fd); /* the name and its zero byte */
}

int zv_tilde_putsemi(FILE *fd)
{
    return zv_putc(ZVWIRE_ITEM_SEMI, fd);
}

/* 1 with *out a float, symbol or semicolon atom; 0 at the end of the stream or
   on a malformed item, with *out untouched. Stray code bytes are skipped. */
int zv_tilde_getatom(t_atom *out, FILE *fd)
{
    for (;;) {
        int c = zv_getc(fd);
        if (c == EOF)
            return 0;
        if (c == ZVWIRE_ITEM_SEMI) {
            out->a_type = A_SEMI;
            out->a_w.w_long = 0;
            return 1;
        }
        if (c == ZVWIRE_ITEM_FLOAT) {
            float f;
            if (!zv_getfloat(fd, &f))
                return 0;
            out->a_type = A_FLOAT;
            out->a_w.w_float = f;
            return 1;
        }
        if (c == ZVWIRE_ITEM_SYMBOL) {
            char name[ZVWIRE_SYMBOL_MAX];
            for (size_t n = 0; n < sizeof name;) {
                int b = zv_getc(fd);
                if (b == EOF)
                    return 0;
                name[n] = (char)b;
                if (b == 0) {
                    out->a_type = A_SYM;
                    out->a_w.w_sym = gensym(name);
                    return 1;
                }
                n++;
            }
            return 0; /* no zero byte within ZVWIRE_SYMBOL_MAX bytes */
        }
    }
}

/* ---- message intake ----------------------------------------------------- */

/* Atoms on their way to pending. The buffer grows to exactly its contents at
   every append, so appending atom by atom would copy the whole of pending once
   per atom; gathered, they go in one append per batch, in the same order, and
   every way out of a reader hands over what it has gathered. */
typedef struct atom_batch {
    zvbinbuf *to;
    int32_t n;
    t_atom atoms[SECTION_BATCH];
} atom_batch;

static void batch_flush(atom_batch *b)
{
    if (b->n > 0)
        zvbinbuf_add(b->to, b->n, b->atoms);
    b->n = 0;
}

static void batch_add(atom_batch *b, int32_t n, const t_atom *atoms)
{
    if (b->n + n > SECTION_BATCH) {
        batch_flush(b);
        if (n > SECTION_BATCH) {
            zvbinbuf_add(b->to, n, atoms);
            return;
        }
    }
    memcpy(b->atoms + b->n, atoms, (size_t)n * sizeof(t_atom));
    b->n += n;
}

/* 1 when what the batch and its buffer hold ends with a whole message (or is empty). */
static int ends_message(const atom_batch *b)
{
    if (b->n > 0)
        return b->atoms[b->n - 1].a_type == A_SEMI;
    int32_t natom = zvbinbuf_getnatom(b->to);
    return natom == 0 || zvbinbuf_getvec(b->to)[natom - 1].a_type == A_SEMI;
}

/* Appends the messages of one binary message section to buf. */
static int read_section_binary(FILE *fd, zvbinbuf *buf)
{
    int after_semi = 1; /* the section ends at a semicolon that opens it or follows another */
    atom_batch batch;
    batch.to = buf;
    batch.n = 0;
    t_atom a;
    int ok;
    for (;;) {
        if (!zv_tilde_getatom(&a, fd)) {
            ok = 0;
            break;
        }
        if (a.a_type == A_SEMI && after_semi) {
            ok = 1;
            break;
        }
        after_semi = (a.a_type == A_SEMI);
        batch_add(&batch, 1, &a);
    }
    batch_flush(&batch);
    return ok;
}

/* Appends the words of one ASCII message section to buf; the section ends with
   the first word whose first atom is a semicolon, which is appended too, but for a
   lone ';' that would end no message (an empty section's, say). A lone
   ';' (every section's last word) is a semicolon atom without the tokenizer; a word
   is tokenized into a local array, and a scratch buffer is made only for a word of
   more atoms than it holds. */
static int read_section_ascii(FILE *fd, zvbinbuf *buf)
{
    t_atom word_atoms_here[WORD_ATOMS]; /* a word's atoms, without allocating */
    zvbinbuf *word_atoms = NULL;
    char word[ZVWIRE_SECTION_WORD_MAX + 1];
    int result = 0;
    atom_batch batch;
    batch.to = buf;
    batch.n = 0;
    for (;;) {
        int c;
        do
            c = zv_getc(fd);
        while (c != EOF && zvwire_isspace(c));
        if (c == EOF)
            break;
        size_t n = 0;
        word[n++] = (char)c;
        for (;;) {
            c = zv_getc(fd);
            if (c == EOF || zvwire_isspace(c) || c == ';' || n == ZVWIRE_SECTION_WORD_MAX)
                break; /* the character that ends the word is consumed */
            word[n++] = (char)c;
        }
        if (c == ';' && n < ZVWIRE_SECTION_WORD_MAX)
            word[n++] = ';';
        t_atom semi, *atoms = &semi;
        int natom = 1;
        if (n == 1 && word[0] == ';') {
            if (ends_message(&batch)) {
                result = 1; /* an empty message: appending it would only cost an allocation */
                break;
            }
            semi.a_type = A_SEMI;
            semi.a_w.w_long = 0;
        } else {
            natom = zvbinbuf_text_into(word, n, word_atoms_here, WORD_ATOMS);
            atoms = word_atoms_here;
            if (natom < 0) { /* a word of many commas or semicolons */
                if (!word_atoms && !(word_atoms = zvbinbuf_new()))
                    break;
                zvbinbuf_text(word_atoms, word, n);
                natom = zvbinbuf_getnatom(word_atoms);
                atoms = zvbinbuf_getvec(word_atoms);
            }
        }
        batch_add(&batch, natom, atoms);
        if (natom == 0) {
            object_post(0, "bug: zv~");
            result = 1;
            break;
        }
        if (atoms[0].a_type == A_SEMI) {
            result = 1;
            break;
        }
    }
    batch_flush(&batch);
    zvbinbuf_free(word_atoms);
    return result;
}

/* Schedules the delivery tick unless one is already due. pending_any is stored
   before clock_set is read, as the tick clears clock_set before it reads
   pending_any (both sequentially consistent): a tick that found nothing to swap
   and a section that found the tick still due cannot miss each other.
   [audio thread or start, critical section held or stream not yet published] */
static void schedule_tick(zv_tilde *x)
{
    if (zvbinbuf_getnatom(x->pending) > 0 && !x->pending_any.load(std::memory_order_relaxed))
        x->pending_any.store(1);
    if (x->clock_set.load() == 0) {
        x->clock_set.store(1);
        clock_delay(x->clock, 0);
    }
}

/* Reads one message section of the object's encoding into pending; 1 when the
   section was complete (and a tick is then due), 0 when the stream ended or an
   item was malformed. [audio thread, critical section held] */
int zv_tilde_readmessages(zv_tilde *x, FILE *fd)
{
    int ok = x->binary ? read_section_binary(fd, x->pending) : read_section_ascii(fd, x->pending);
    if (ok)
        schedule_tick(x);
    return ok;
}

/* The start sequence's read of the opening section: collected apart from
   pending, because a tick of an earlier run may still swap pending meanwhile,
   then appended under the critical section — but only once the start's watch is
   disarmed and had not fired: an engine ended at its bound may have written a
   whole section before, and nothing of a failed start is delivered.
   [thread of "start", no lock held] */
int zv_tilde_readopening(zv_tilde *x, FILE *fd, zvwatch *watch, int64_t latency)
{
    zvbinbuf *opening = zvbinbuf_new();
    int ok =
        opening && (x->binary ? read_section_binary(fd, opening) : read_section_ascii(fd, opening));
    if (zvwatchdog_disarm(watch)) {
        if (opening)
            zvbinbuf_free(opening);
        return -1;
    }
    if (!opening)
        return 0;
    {
        zv_critical held;
        /* the object's own figure, for a patch's delay compensation, ahead of
           everything the engine says: the selector keeps it apart from the engine's */
        if (ok) {
            t_atom said[4];
            said[0].a_type = A_SYM;
            said[0].a_w.w_sym = gensym("zv~");
            said[1].a_type = A_SYM;
            said[1].a_w.w_sym = gensym("latency");
            said[2].a_type = A_LONG;
            said[2].a_w.w_long = (t_atom_long)latency;
            said[3].a_type = A_SEMI;
            said[3].a_w.w_long = 0;
            zvbinbuf_add(x->pending, 4, said);
        }
        zvbinbuf_add(x->pending, zvbinbuf_getnatom(opening), zvbinbuf_getvec(opening));
        if (ok)
            schedule_tick(x);
    }
    zvbinbuf_free(opening);
    return ok;
}

/* An engine run ends (or a new one begins) with what it sent in pending: its
   complete messages were read whole and are delivered as any others; only a message
   the end cut short (the atoms after the last semicolon) is dropped, which would
   otherwise become the head of the next run's first message.
   [any thread, critical section held] */
void zv_tilde_keep_complete(zv_tilde *x)
{
    int32_t natom = zvbinbuf_getnatom(x->pending);
    const t_atom *atoms = zvbinbuf_getvec(x->pending);
    int32_t whole = natom;
    while (whole > 0 && atoms[whole - 1].a_type != A_SEMI)
        whole--;
    /* nothing whole, or a shrink refused: better nothing delivered than a cut message */
    if (whole < natom && (whole == 0 || !zvbinbuf_resize(x->pending, whole)))
        zvbinbuf_clear(x->pending);
    if (zvbinbuf_getnatom(x->pending) > 0)
        schedule_tick(x);
}

/* ---- delivery ----------------------------------------------------------- */

static void deliver(zv_tilde *x, t_atom *msg, long n)
{
    /* the outlet takes a 16-bit count: a longer message is cut, never wrapped */
    if (n > SHRT_MAX)
        n = SHRT_MAX;
    if (msg[0].a_type == A_SYM)
        outlet_anything(x->msg_outlet, msg[0].a_w.w_sym, (short)(n - 1), msg + 1);
    else if (n == 1 && msg[0].a_type == A_FLOAT)
        outlet_float(x->msg_outlet, msg[0].a_w.w_float);
    else
        outlet_list(x->msg_outlet, gensym("list"), (short)n, msg);
}

/* The clock function: sends every complete message of pending out of the
   message outlet, with no lock held during the outlet calls. [scheduler thread] */
void zv_tilde_tick(zv_tilde *x)
{
    /* Nothing came since the last swap (the empty section of every block): swapping
       an empty buffer for another would only wait for the block in progress, which
       holds the critical section, and allocate. */
    if (!x->pending_any.load()) {
        x->clock_set.store(0);
        if (!x->pending_any.load())
            return;
        /* a section came meanwhile and found the tick still due: deliver it now */
    }
    zvbinbuf *fresh = zvbinbuf_new();
    int64_t delivered = 0;
    if (fresh) {
        zvbinbuf *taken;
        {
            zv_critical held;
            taken = x->pending;
            x->pending = fresh;
            x->pending_any.store(0);
        }

        t_atom *atoms = zvbinbuf_getvec(taken);
        int32_t natom = zvbinbuf_getnatom(taken);
        int32_t start = 0;
        for (int32_t i = 0; i < natom; i++) {
            if (atoms[i].a_type != A_SEMI)
                continue;
            if (i > start) {
                deliver(x, atoms + start, i - start);
                delivered++;
            }
            start = i + 1;
        }
        zvbinbuf_free(taken);
    }
    x->clock_set.store(0); /* a section read from now schedules anew */

    /* A section that arrived during the outlet calls found the tick still due and
       scheduled none: deliver its messages now rather than with the next block's
       tick, which never comes once audio stops. */
    zv_critical held;
    x->stats.delivered += delivered;
    int32_t natom = zvbinbuf_getnatom(x->pending);
    int complete = natom > 0 && zvbinbuf_getvec(x->pending)[natom - 1].a_type == A_SEMI;
    if (complete)
        schedule_tick(x);
}

/* ---- forwarding --------------------------------------------------------- */

/* What the engine's word reader would split at, drop, or read as a dollar word. */
static int must_escape(char c)
{
    return zvwire_isspace((unsigned char)c) || c == ';' || c == ',' || c == '\\' || c == '$';
}

/* Appends name to text (holding len bytes) with a backslash before every
   character the engine's tokenizer would split or drop, writing at most
   limit bytes in all and never splitting an escape from its character.
   Returns the new length. */
static size_t append_escaped(char *text, size_t len, const char *name, size_t limit)
{
    for (const char *p = name; *p; p++) {
        size_t need = must_escape(*p) ? 2 : 1;
        if (len + need > limit)
            break;
        if (need == 2)
            text[len++] = '\\';
        text[len++] = *p;
    }
    return len;
}

/* Appends a symbol's name as append_escaped does, with a backslash in front when
   the text written would read as a number, so that it arrives as the same symbol.
   Such a text has nothing to escape, so a cut one loses a plain byte. */
static size_t append_symbol(char *text, size_t len, const char *name, size_t limit)
{
    size_t start = len;
    len = append_escaped(text, len, name, limit);
    if (zvbinbuf_is_number(text + start, len - start)) {
        if (len == limit)
            len--;
        memmove(text + start + 1, text + start, len - start);
        text[start] = '\\';
        len++;
    }
    return len;
}

/* The bytes append_symbol writes for the whole name. */
static size_t escaped_length(const char *name)
{
    size_t n = 0;
    for (const char *p = name; *p; p++)
        n += must_escape(*p) ? 2 : 1;
    return n + (size_t)zvbinbuf_is_number(name, strlen(name));
}

/* No text the engine reads back as one word stands for the empty symbol (a lone
   backslash would escape the byte after it): such a message cannot go out in ASCII. */
static int has_empty_symbol(t_symbol *s, long argc, const t_atom *argv)
{
    if (!s->s_name[0])
        return 1;
    for (long i = 0; i < argc; i++)
        if (argv[i].a_type == A_SYM && !argv[i].a_w.w_sym->s_name[0])
            return 1;
    return 0;
}

/* Builds the ASCII form of a forwarded message (without its closing ";\n") in
   text, a ZV_TEXT_MAX-byte buffer; returns its length. */
static size_t ascii_message(char *text, t_symbol *s, long argc, const t_atom *argv)
{
    size_t len = append_symbol(text, 0, s->s_name, ZV_TEXT_MAX - 1);
    size_t words_end = len; /* where the last word appended ends */
    for (long i = 0; i < argc; i++) {
        size_t free_bytes = ZV_TEXT_MAX - len;
        if (free_bytes >= 2) {
            text[len++] = ' ';
            free_bytes--;
        }
        if (free_bytes <= ASCII_ROOM_FOR_ARG)
            continue;
        size_t word_start = len;
        const t_atom *a = &argv[i];
        if (a->a_type == A_SYM) {
            if (escaped_length(a->a_w.w_sym->s_name) < free_bytes - ASCII_SYMBOL_SLACK)
                len = append_symbol(text, len, a->a_w.w_sym->s_name, ZV_TEXT_MAX - 1);
        } else if (a->a_type == A_LONG) {
            /* the whole value: the engine reads the digits back as the number they are */
            len += (size_t)snprintf(text + len, free_bytes, "%lld", (long long)a->a_w.w_long);
        } else if (a->a_type == A_FLOAT) {
            len += (size_t)snprintf(text + len, free_bytes, "%g", (double)(float)a->a_w.w_float);
        }
        if (len > word_start)
            words_end = len;
    }
    /* the closing ';' must touch the last word: after the space of a skipped
       argument it would end the engine's message section instead, a frame early */
    len = words_end;
    text[len] = 0;
    return len;
}

/* Writes one forwarded message, in binary items or as its ASCII text. A write
   blocks only when the pipe is full because the engine stopped reading: the
   watchdog bounds that wait by the start's bound: with audio off an engine may be
   busy for longer than a block's bound allows.
   [any thread, critical section held, to_engine open] */
static void forward(zv_tilde *x, FILE *fd, t_symbol *s, long argc, const t_atom *argv,
                    const char *text, size_t len)
{
    zvwatch watch;
    zvwatchdog_arm(&watch, x->child, ZVWATCHDOG_START, x->start_ms.load(std::memory_order_relaxed));
    if (text) {
        zv_fwrite(text, len, fd);
    } else {
        zv_tilde_putsymbol(s, fd);
        for (long i = 0; i < argc; i++) {
            if (argv[i].a_type == A_SYM)
                zv_tilde_putsymbol(argv[i].a_w.w_sym, fd);
            else if (argv[i].a_type == A_LONG)
                zv_tilde_putfloat((float)argv[i].a_w.w_long, fd);
            else if (argv[i].a_type == A_FLOAT)
                zv_tilde_putfloat((float)argv[i].a_w.w_float, fd);
        }
        zv_tilde_putsemi(fd);
    }
    if (zvwatchdog_disarm(&watch)) {
        zvwatchdog_report((t_object *)x);
        x->stats.run_failures++;
        zv_tilde_close_quiet(x);
    } else {
        x->stats.forwarded++;
    }
}

/* The class's "anything" method: writes the message to the engine, unflushed,
   so that it leaves in front of the next input frame. [any thread] */
void zv_tilde_anything(zv_tilde *x, t_symbol *s, long argc, t_atom *argv)
{
    if (!x->to_engine.load())
        return;
    char text[ZV_TEXT_MAX + 2];
    size_t len = 0;
    if (!x->binary && has_empty_symbol(s, argc, argv)) {
        object_post((t_object *)x,
                    "zv~: warning: message not sent: an empty symbol has no ASCII text");
        return;
    }
    if (!x->binary) {
        len = ascii_message(text, s, argc, argv);
        text[len++] = ';'; /* sent by length: no terminator needed */
        text[len++] = '\n';
    }
    zv_critical held;
    FILE *fd = x->to_engine.load();
    if (fd)
        forward(x, fd, s, argc, argv, x->binary ? NULL : text, len);
}
