/* An engine written against the SDK alone: every output channel is twice the input
   channel of the same number; "count" is answered with the blocks answered so far. */
#include <stdio.h>

#include <vector>

#include "zvengine.h"

int main(int argc, char **argv)
{
    zve::Options o;
    std::string err;
    if (!zve::parse_args(argc, argv, o, err)) {
        fprintf(stderr, "twice: %s\n", err.c_str());
        return 2;
    }
    zve::set_binary_stdio();
    zve::Stream s(stdin, stdout, o.encoding, o.in_channels, o.out_channels);
    if (!s.write_opening({{zve::Atom::symbol("twice"), zve::Atom::number(o.extra.size())}}))
        return 1;
    std::vector<float> in(64 * (size_t)o.in_channels), out(64 * (size_t)o.out_channels);
    std::vector<zve::Message> msgs, answers;
    for (long blocks = 0; s.read_block(msgs, in.data()); blocks++) {
        answers.clear();
        for (const zve::Message &m : msgs)
            if (m[0].is_symbol() && m[0].s == "count")
                answers.push_back({zve::Atom::symbol("count"), zve::Atom::number(blocks)});
        for (size_t i = 0; i < out.size(); i++)
            out[i] = i < in.size() ? 2 * in[i] : 0.0f;
        if (!s.write_block(out.data(), answers))
            return 1;
    }
    return s.malformed() ? 1 : 0;
}
