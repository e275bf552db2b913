"""The plate reader's network: a convolutional CTC reader without recurrent layers.

A crop of the plate (B, G, R at the network's input size) goes through 3 x 3 convolutions
with batch normalization and ReLU, strided to half the width and an eighth of the height at
the second level and a quarter of the width and an eighth of the height in the end; a
convolution over the rows left turns every column into one feature vector, 1 x 5 convolutions
along the columns give each a view of its neighbours, and a 1 x 1 convolution scores every
class (the blank and each character) at each column. Only operations OpenCV 4.6's dnn imports.
"""
from torch import nn

WIDTHS = (16, 32, 64, 96, 160)


def conv(cin, cout, kernel=(3, 3), stride=1, padding=None):
    if padding is None:
        padding = (kernel[0] // 2, kernel[1] // 2)
    return nn.Sequential(nn.Conv2d(cin, cout, kernel, stride, padding, bias=False),
                         nn.BatchNorm2d(cout), nn.ReLU(inplace=True))


class ReaderNet(nn.Module):
    def __init__(self, classes, input_height=32, width=WIDTHS, context=2):
        super().__init__()
        w1, w2, w3, w4, w5 = width
        self.body = nn.Sequential(
            conv(3, w1, stride=2),                    # H/2 x W/2
            conv(w1, w2),
            conv(w2, w3, stride=2),                   # H/4 x W/4
            conv(w3, w3),
            conv(w3, w4, stride=(2, 1)),              # H/8 x W/4
            conv(w4, w4))
        rows = input_height // 8
        self.collapse = conv(w4, w5, kernel=(rows, 1), padding=0)
        self.context = nn.Sequential(*[conv(w5, w5, kernel=(1, 5)) for _ in range(context)])
        self.classify = nn.Conv2d(w5, classes, 1)

    def forward(self, x):
        """Scores (not normalized) of 1 x classes x 1 x columns for each crop."""
        x = self.collapse(self.body(x))
        x = x + self.context(x)
        return self.classify(x)


def parameter_count(net):
    return sum(p.numel() for p in net.parameters())
