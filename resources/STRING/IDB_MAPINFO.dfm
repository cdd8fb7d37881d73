object MapInfo: TForm
  Left = 260
  Top = 257
  BorderStyle = bsNone
  ClientHeight = 48
  ClientWidth = 560
  Color = clWhite
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clBlack
  Font.Height = -11
  Font.Name = 'Arial'
  Font.Style = [fsItalic]
  PixelsPerInch = 96
  TextHeight = 14
  object pMain: TPanel
    Left = 0
    Top = 0
    Width = 560
    Height = 48
    BevelOuter = bvNone
    Color = clWhite
    object pFields: TPanel
      Left = 0
      Top = 0
      Width = 560
      Height = 28
      BorderWidth = 1
      Color = clWhite
      object lSeedHa: TLabel
        Left = 4
        Top = 7
        Width = 104
        Height = 14
        Alignment = taRightJustify
        AutoSize = False
        Caption = 'Hect'#225'reas trabajadas'
        Font.Style = []
      end
      object ebSeedHa: TEdit
        Left = 112
        Top = 4
        Width = 46
        Height = 20
        Color = 13696912
        Font.Style = []
        MaxLength = 32
        TabOrder = 0
      end
      object lSeedTime: TLabel
        Left = 164
        Top = 7
        Width = 107
        Height = 14
        Alignment = taRightJustify
        AutoSize = False
        Caption = 'Horas de m'#225'quina'
        Font.Style = []
      end
      object ebSeedTime: TEdit
        Left = 275
        Top = 4
        Width = 88
        Height = 20
        Color = 13696912
        Font.Style = []
        MaxLength = 32
        TabOrder = 0
      end
      object lSeedStart: TLabel
        Left = 368
        Top = 7
        Width = 40
        Height = 14
        Alignment = taRightJustify
        AutoSize = False
        Caption = 'Inicio'
        Font.Style = []
      end
      object ebSeedStart: TEdit
        Left = 412
        Top = 4
        Width = 141
        Height = 20
        Color = 13696912
        Font.Style = []
        MaxLength = 32
        TabOrder = 0
      end
    end
    object lKTInfo: TLabel
      Left = 4
      Top = 30
      Width = 393
      Height = 14
      AutoSize = False
      Caption = 'Monitor'
      Font.Style = []
    end
    object lAppInfo: TLabel
      Left = 433
      Top = 30
      Width = 124
      Height = 14
      Alignment = taRightJustify
      AutoSize = False
      Caption = 'Tellurion'
      Font.Style = []
    end
  end
end
