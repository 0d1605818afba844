// zorva-book: the book's maintenance from the command line (check, repair,
// backup, export, import), on the book's own library alone.

#include "BookBackup.h"
#include "BookCheck.h"
#include "BookContact.h"
#include "BookExport.h"
#include "BookImport.h"
#include "BookRepair.h"
#include "EInOutError.h"
#include "Exchange.h"
#include "Progress.h"
#include "Textos.h"
#include "WriterLock.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef ZORVA_BOOK_VERSION
#define ZORVA_BOOK_VERSION "0"
#endif

namespace {

constexpr const char* Programa = "zorva-book";
constexpr int Feito = 0;
constexpr int Problemas = 1;
constexpr int ErroDeUso = 2;

constexpr const char* Ajuda = "Uso: zorva-book COMANDO DIR [OPÇÃO]...\n"
                              "Cuida da agenda telefônica guardada no diretório DIR.\n"
                              "\n"
                              "Comandos:\n"
                              "  check DIR                  lista as falhas da estrutura da agenda (só lê)\n"
                              "  repair DIR                 corrige o que se pode corrigir sem perder nenhum\n"
                              "                             registro, depois de copiar os arquivos para\n"
                              "                             DIR/ZORVA-backup-AAAAMMDD-HHMMSS/\n"
                              "  backup DIR DEST            copia a agenda para o diretório novo DEST\n"
                              "  export DIR --format FORMATO [--output ARQUIVO]\n"
                              "                             escreve todos os registros, na ordem da agenda\n"
                              "  import DIR ARQUIVO...      inclui os contatos dos arquivos de uma só vez\n"
                              "\n"
                              "Opções:\n"
                              "  -w, --wait=SEGUNDOS   quanto esperar por outra cópia que altera a agenda\n"
                              "                        (repair, backup, import; 60 se não for dado)\n"
                              "  -f, --format=FORMATO  csv ou vcard (export)\n"
                              "  -o, --output=ARQUIVO  onde escrever (export; a saída padrão se não for dado)\n"
                              "  -n, --dry-run         diz o que seria incluído, sem mudar a agenda (import)\n"
                              "  -h, --help            mostra esta ajuda e sai\n"
                              "  -V, --version         mostra a versão e sai\n"
                              "\n"
                              "Saída: 0 feito; 1 falhas encontradas, contatos recusados ou erro ao ler ou\n"
                              "gravar; 2 uso errado.\n";

struct Opcoes {
    std::string comando;
    std::vector<std::string> operandos;
    int esperaSegundos = 60;
    bool esperaDada = false;
    std::optional<ExchangeFormat> formato;
    std::optional<std::string> saida;
    bool simulacao = false;
};

// A wrong command line: its message.
struct UsoErrado {
    std::string texto;
};

void mensagem(const std::string& texto)
{
    std::fprintf(stderr, "%s: %s\n", Programa, texto.c_str());
}

std::string comBarra(std::string dir)
{
    if (dir.empty() || dir.back() != '/') {
        dir += '/';
    }
    return dir;
}

int numeroDeSegundos(const char* texto)
{
    char* fim = nullptr;
    errno = 0;
    const long valor = std::strtol(texto, &fim, 10);
    if (errno != 0 || fim == texto || *fim != '\0' || valor < 0 || valor > 86400 * 365) {
        throw UsoErrado { "tempo de espera inválido: '" + std::string(texto) + "'" };
    }
    return static_cast<int>(valor);
}

ExchangeFormat formatoDe(const std::string& texto)
{
    if (texto == "csv") {
        return ExchangeFormat::Csv;
    }
    if (texto == "vcard") {
        return ExchangeFormat::VCard;
    }
    throw UsoErrado { "formato desconhecido: '" + texto + "' (use csv ou vcard)" };
}

// Returns nothing after --help or --version, which end the program at once.
std::optional<Opcoes> leOpcoes(int argc, char** argv, int& status)
{
    static const option longas[] = { { "wait", required_argument, nullptr, 'w' },
        { "format", required_argument, nullptr, 'f' }, { "output", required_argument, nullptr, 'o' },
        { "dry-run", no_argument, nullptr, 'n' }, { "help", no_argument, nullptr, 'h' },
        { "version", no_argument, nullptr, 'V' }, { nullptr, 0, nullptr, 0 } };
    Opcoes opcoes;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":w:f:o:nhV", longas, nullptr)) != -1) {
        switch (c) {
        case 'w':
            opcoes.esperaSegundos = numeroDeSegundos(optarg);
            opcoes.esperaDada = true;
            break;
        case 'f':
            opcoes.formato = formatoDe(optarg);
            break;
        case 'o':
            opcoes.saida = optarg;
            break;
        case 'n':
            opcoes.simulacao = true;
            break;
        case 'h':
            std::fputs(Ajuda, stdout);
            status = Feito;
            return std::nullopt;
        case 'V':
            std::printf("zorva-book %s\n", ZORVA_BOOK_VERSION);
            status = Feito;
            return std::nullopt;
        case ':':
            throw UsoErrado { "a opção '" + std::string(argv[optind - 1]) + "' precisa de um valor" };
        default:
            throw UsoErrado { "opção inválida: '" + std::string(argv[optind - 1]) + "'" };
        }
    }
    if (optind >= argc) {
        throw UsoErrado { "falta o comando" };
    }
    opcoes.comando = argv[optind++];
    opcoes.operandos.assign(argv + optind, argv + argc);
    return opcoes;
}

void exigeOperandos(const Opcoes& o, std::size_t minimo, std::size_t maximo, const char* quais)
{
    if (o.operandos.size() < minimo || o.operandos.size() > maximo) {
        throw UsoErrado { o.comando + " espera " + quais };
    }
}

void recusaOpcoes(const Opcoes& o, bool espera, bool exportacao, bool simulacao)
{
    if ((!espera && o.esperaDada) || (!exportacao && (o.formato || o.saida)) || (!simulacao && o.simulacao)) {
        throw UsoErrado { "opção que não serve ao comando " + o.comando };
    }
}

// A directory that is there; the book's files are looked at by each command.
std::optional<std::string> diretorioDaAgenda(const std::string& dir)
{
    struct stat info { };
    if (::stat(dir.c_str(), &info) < 0 || !S_ISDIR(info.st_mode)) {
        mensagem(dir + ": não é um diretório");
        return std::nullopt;
    }
    return comBarra(dir);
}

// How the tool waits for another copy's writer lock: it says so on standard
// error and gives up once the time given is over. It never releases a lock
// itself (the lock breaks only one whose holder is proven gone or that has
// not changed for a long time).
class EsperaNoTerminal : public LockWaiter {
public:
    explicit EsperaNoTerminal(int segundos)
        : segundos_(segundos)
    {
    }

    void waitingBegins() override { }
    void waitingEnds() override { }
    // Called only between two tries: a lock left by a copy that is gone is
    // broken at once, without a pause, and without this message.
    void letEventsRun() override
    {
        if (!avisou_) {
            avisou_ = true;
            mensagem("a agenda está sendo alterada por outra cópia do programa; esperando até "
                + std::to_string(segundos_) + " segundos...");
        }
    }
    LockAnswer askWhetherToRelease(const LockHolderReport& dono) override
    {
        mensagem(descreveDono(dono) + "; desisto depois de " + std::to_string(segundos_) + " segundos de espera");
        return LockAnswer::GiveUp;
    }

private:
    int segundos_;
    bool avisou_ = false;
};

std::unique_ptr<WriterLock> tomaTrava(const std::string& dir, int segundos)
{
    EsperaNoTerminal espera(segundos);
    LockTiming tempos;
    tempos.askAfter = std::chrono::seconds(segundos);
    return WriterLock::acquire(dir, espera, tempos);
}

ProgressReport relata(ProgressBar& barra)
{
    return [&barra](std::int64_t feito, std::int64_t total) { barra.update(feito, total); };
}

bool listaFalhas(const BookCheckResult& resultado)
{
    for (const BookFault& falha : resultado.faults) {
        std::printf("%s\n", descreveFalha(falha).c_str());
    }
    return resultado.sound();
}

int verifica(const Opcoes& o)
{
    exigeOperandos(o, 1, 1, "DIR");
    recusaOpcoes(o, false, false, false);
    const auto dir = diretorioDaAgenda(o.operandos[0]);
    if (!dir) {
        return Problemas;
    }
    BookCheckResult resultado;
    {
        ProgressBar barra("Verificando");
        resultado = checkBookStructure(*dir, relata(barra));
    }
    listaFalhas(resultado);
    std::printf("%lld entradas, %lld registros livres, %lld registros; %zu falhas\n",
        static_cast<long long>(resultado.indexEntries), static_cast<long long>(resultado.freeEntries),
        static_cast<long long>(resultado.slots), resultado.faults.size());
    return resultado.sound() ? Feito : Problemas;
}

int desistiu()
{
    mensagem("nada foi feito");
    return Problemas;
}

int repara(const Opcoes& o)
{
    exigeOperandos(o, 1, 1, "DIR");
    recusaOpcoes(o, true, false, false);
    const auto dir = diretorioDaAgenda(o.operandos[0]);
    if (!dir) {
        return Problemas;
    }
    RepairResult resultado;
    {
        auto trava = tomaTrava(*dir, o.esperaSegundos);
        if (!trava) {
            return desistiu();
        }
        ProgressBar barra("Reparando");
        resultado = repairBook(*dir, *trava, relata(barra));
    }
    if (resultado.dataFileMissing) {
        mensagem("o arquivo de dados ZORVA.MDF não existe, mas o índice ou a lista de registros livres tem "
                 "entradas: sem ele não há o que reparar; nada foi mudado");
        return Problemas;
    }
    if (!resultado.backup.empty()) {
        std::printf("cópia dos arquivos antes do reparo: %s\n", resultado.backup.c_str());
    }
    for (const RepairChange& mudanca : resultado.changes) {
        std::printf("%s\n", descreveMudanca(mudanca).c_str());
    }
    if (resultado.changes.empty()) {
        std::printf("nada a reparar\n");
    }
    for (const BookFault& falha : resultado.left) {
        std::printf("não reparado (nenhum registro é apagado): %s\n", descreveFalha(falha).c_str());
    }
    const BookCheckResult depois = checkBookStructure(*dir);
    if (!depois.sound() && resultado.left.size() != depois.faults.size()) {
        std::printf("falhas depois do reparo:\n");
        listaFalhas(depois);
    }
    return depois.sound() ? Feito : Problemas;
}

int copia(const Opcoes& o)
{
    exigeOperandos(o, 2, 2, "DIR DEST");
    recusaOpcoes(o, true, false, false);
    const auto dir = diretorioDaAgenda(o.operandos[0]);
    if (!dir) {
        return Problemas;
    }
    const std::string destino = comBarra(o.operandos[1]);
    struct stat info { };
    if (::lstat(o.operandos[1].c_str(), &info) == 0) {
        mensagem(o.operandos[1] + ": já existe; a cópia vai para um diretório novo");
        return Problemas;
    }
    BackupResult resultado;
    {
        auto trava = tomaTrava(*dir, o.esperaSegundos);
        if (!trava) {
            return desistiu();
        }
        ProgressBar barra("Copiando");
        resultado = backupBook(*dir, *trava, destino, relata(barra));
    }
    for (const std::string& ausente : resultado.missing) {
        mensagem("a agenda não tem o arquivo " + ausente);
    }
    std::printf("agenda copiada para %s (%lld bytes)\n", resultado.destination.c_str(),
        static_cast<long long>(resultado.bytes));
    const BookCheckResult copiaVerificada = checkBookStructure(destino);
    if (!copiaVerificada.sound()) {
        std::printf("a cópia tem as falhas da agenda:\n");
        listaFalhas(copiaVerificada);
        return Problemas;
    }
    return Feito;
}

BookSnapshot leAgenda(const std::string& dir)
{
    ProgressBar barra("Lendo");
    return readBookSnapshot(dir, 50, relata(barra));
}

int exporta(const Opcoes& o)
{
    exigeOperandos(o, 1, 1, "DIR");
    recusaOpcoes(o, false, true, false);
    if (!o.formato) {
        throw UsoErrado { "export precisa de --format csv ou --format vcard" };
    }
    const auto dir = diretorioDaAgenda(o.operandos[0]);
    if (!dir) {
        return Problemas;
    }
    const BookSnapshot agenda = leAgenda(*dir);
    if (!agenda.consistent) {
        mensagem("a agenda mudou a cada uma das " + std::to_string(agenda.attempts)
            + " leituras; tente de novo quando houver menos alterações");
        return Problemas;
    }
    std::vector<Contact> contatos;
    contatos.reserve(agenda.entries.size());
    for (const BookContact& entrada : agenda.entries) {
        contatos.push_back({ entrada.name, entrada.phone });
    }
    const std::string bytes = writeContacts(contatos, *o.formato);
    if (o.saida && *o.saida != "-") {
        std::ofstream arquivo(*o.saida, std::ios::binary | std::ios::trunc);
        arquivo.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        arquivo.close();
        if (!arquivo) {
            mensagem(*o.saida + ": não foi possível gravar: " + std::strerror(errno));
            return Problemas;
        }
    } else {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        if (std::fflush(stdout) != 0) {
            mensagem(std::string("não foi possível escrever a saída: ") + std::strerror(errno));
            return Problemas;
        }
    }
    if (agenda.outside > 0) {
        mensagem(std::to_string(agenda.outside)
            + " entradas do índice apontam para fora do arquivo de dados e "
              "ficaram de fora (zorva-book check)");
        return Problemas;
    }
    return Feito;
}

// A contact read, with where it came from.
struct Lido {
    BookContact contato;
    std::string origem; // FILE:LINE
};

// Reads the files; refused contacts are told and counted.
std::optional<std::vector<Lido>> leContatos(const std::vector<std::string>& arquivos, std::size_t& recusados)
{
    std::vector<Lido> lidos;
    for (const std::string& caminho : arquivos) {
        std::ifstream arquivo(caminho, std::ios::binary);
        if (!arquivo) {
            mensagem(caminho + ": não foi possível abrir: " + std::strerror(errno));
            return std::nullopt;
        }
        const std::string bytes((std::istreambuf_iterator<char>(arquivo)), std::istreambuf_iterator<char>());
        std::vector<Contact> contatos;
        try {
            contatos = readContacts(bytes);
        } catch (const ExchangeError& erro) {
            mensagem(caminho + ":" + std::to_string(erro.line()) + ": " + erro.what());
            return std::nullopt;
        }
        for (Contact& c : contatos) {
            const std::string origem = caminho + ":" + std::to_string(c.line);
            if (c.name.empty()) {
                mensagem(origem + ": recusado: o nome está vazio");
                ++recusados;
            } else if (c.name.size() > 255 || c.phone.size() > 255) {
                mensagem(origem + ": recusado: o nome e o telefone têm no máximo 255 caracteres");
                ++recusados;
            } else {
                lidos.push_back({ { std::move(c.name), std::move(c.phone) }, origem });
            }
        }
    }
    return lidos;
}

int importa(const Opcoes& o)
{
    if (o.operandos.size() < 2) {
        throw UsoErrado { "import espera DIR ARQUIVO..." };
    }
    recusaOpcoes(o, true, false, true);
    const auto dir = diretorioDaAgenda(o.operandos[0]);
    if (!dir) {
        return Problemas;
    }
    std::size_t recusados = 0;
    const auto lidos = leContatos({ o.operandos.begin() + 1, o.operandos.end() }, recusados);
    if (!lidos) {
        return Problemas;
    }
    std::vector<BookContact> lote;
    lote.reserve(lidos->size());
    for (const Lido& l : *lidos) {
        lote.push_back(l.contato);
    }
    ImportResult resultado;
    if (o.simulacao) {
        const BookSnapshot agenda = leAgenda(*dir);
        std::vector<std::string> nomes;
        for (const BookContact& entrada : agenda.entries) {
            nomes.push_back(entrada.name);
        }
        resultado = planImport(nomes, lote);
    } else {
        auto trava = tomaTrava(*dir, o.esperaSegundos);
        if (!trava) {
            return desistiu();
        }
        ProgressBar barra("Incluindo");
        resultado = importContacts(*dir, *trava, lote, relata(barra));
    }
    for (const SkippedContact& pulado : resultado.skipped) {
        const Lido& l = (*lidos)[pulado.batchIndex];
        const std::string motivo = pulado.reason == SkipReason::InBook
            ? "já está na agenda como "
            : "repete, na ordem da agenda, o contato anterior ";
        mensagem(l.origem + ": recusado: '" + paraUtf8(l.contato.name) + "' " + motivo + "'" + paraUtf8(pulado.equalTo)
            + "'");
    }
    recusados += resultado.skipped.size();
    std::printf("%zu contatos %s, %zu recusados\n", resultado.added.size(),
        o.simulacao ? "seriam incluídos (nada foi mudado)" : "incluídos", recusados);
    return recusados == 0 ? Feito : Problemas;
}

int executa(const Opcoes& o)
{
    if (o.comando == "check")
        return verifica(o);
    if (o.comando == "repair")
        return repara(o);
    if (o.comando == "backup")
        return copia(o);
    if (o.comando == "export")
        return exporta(o);
    if (o.comando == "import")
        return importa(o);
    throw UsoErrado { "comando desconhecido: '" + o.comando + "'" };
}

} // namespace

int main(int argc, char** argv)
{
    try {
        int status = Feito;
        const auto opcoes = leOpcoes(argc, argv, status);
        return opcoes ? executa(*opcoes) : status;
    } catch (const UsoErrado& erro) {
        mensagem(erro.texto);
        std::fprintf(stderr, "Tente '%s --help' para mais informações.\n", Programa);
        return ErroDeUso;
    } catch (const EInOutError& erro) {
        mensagem(std::string("erro de entrada e saída: ") + erro.what());
        return Problemas;
    } catch (const std::bad_alloc&) {
        mensagem("Out of memory");
        return Problemas;
    }
}
