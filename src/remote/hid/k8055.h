#pragma once
// Our access layer to the Velleman K8055 / K8055N USB I/O board, over hidapi. It offers what
// the board's remote needs: open a card by its address, choose the current card, set, clear and
// read the digital channels, set an analogue output, close.
//
// The board is a HID device of vendor 0x10CF with product 0x5500 plus its card address (0 to 3,
// set by jumpers). It speaks 8-byte reports without a report ID:
// - output: byte 0 the command (5: set the outputs), byte 1 the eight digital outputs (channel n
//   in bit n-1), bytes 2 and 3 the two analogue outputs (0 to 255), the rest 0. Every operation
//   sends the whole output state, which this layer keeps per card.
// - input (sent by the board all the time): byte 0 the five digital inputs, wired to bits 4, 5,
//   0, 6 and 7 for inputs 1 to 5.
//
// Like the vendor's library this layer has one current card for the whole process; callers
// that serve several cards hold K8055Mutex() around each batch that starts with
// SetCurrentDevice. The functions take it themselves too.
#include <QtCore/QByteArray>

#include <cstdint>
#include <mutex>

inline constexpr std::uint16_t K8055_VENDOR_ID = 0x10CF;
inline constexpr std::uint16_t K8055_PRODUCT_ID = 0x5500;  // plus the card address
inline constexpr int K8055_REPORT_SIZE = 8;
inline constexpr std::uint8_t K8055_SET_OUTPUTS = 5;

namespace k8055 {

std::recursive_mutex& K8055Mutex();

// Opens the card at iAddress (closing a handle to it that was open) and makes it current;
// iAddress on success, -1 when no such card answers or the address is outside 0 to 3.
int OpenDevice(int iAddress);
// Closes the current card; the current card is then none.
void CloseDevice();
// iAddress when that card is open (it is current then), else -1 (and there is no current card).
int SetCurrentDevice(int iAddress);
// Outputs of the current card; a channel outside 1 to 8 (digital) or 1 to 2 (analogue) is
// ignored, an analogue value is held to 0 to 255. Nothing without a current card.
void SetDigitalChannel(int iChannel);
void ClearDigitalChannel(int iChannel);
void ClearAllDigital();
void OutputAnalogChannel(int iChannel, int iData);
// The current card's inputs (input n in bit n-1) from its newest report; -1 when the card
// failed (pulled out) or there is no current card. A failed card stays open until closed.
int ReadAllDigital();

// The input bits of one input report.
int DecodeInputs(const QByteArray& iReport);

}  // namespace k8055
