#include "SinaisAdiados.h"

#include <cstdio>

namespace {

volatile std::sig_atomic_t recebido = 0;

void anota(int sinal)
{
    recebido = sinal;
}

} // namespace

SinaisAdiados::SinaisAdiados()
{
    recebido = 0;
    struct sigaction acao { };
    acao.sa_handler = anota;
    sigemptyset(&acao.sa_mask);
    // The calls the signal interrupts go on as if it had not come.
    acao.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) {
        sigaction(Sinais[i], &acao, &anteriores_[i]);
    }
}

SinaisAdiados::~SinaisAdiados()
{
    for (int i = 0; i < 3; ++i) {
        sigaction(Sinais[i], &anteriores_[i], nullptr);
    }
    const int sinal = recebido;
    if (sinal != 0) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::raise(sinal);
        recebido = 0; // ignored before: the tool goes on
    }
}

bool SinaisAdiados::chegou()
{
    return recebido != 0;
}
